// The secrets a session holds (secret access keys, session tokens, web
// identity and container tokens, decrypted SecureString values), kept so
// that no text a server or a child process sends can carry one of them into
// an error message.
#pragma once

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace aws {

// Shortest start of a secret at the end of a text that Secrets::Redact
// hides.
inline constexpr std::size_t kMinSecretTail = 8;

// The set of secrets; what adds to it and what reads it share one object.
// Thread-safe.
class Secrets {
 public:
  Secrets() = default;
  Secrets(const Secrets&) = delete;
  Secrets& operator=(const Secrets&) = delete;

  // Adds `secret` (and its URI-encoded form, as it would appear in an
  // echoed query or form body). Empty texts are ignored.
  void Remember(std::string_view secret);

  // `text` with every occurrence of a remembered secret replaced by
  // "<sensitive>", and with a tail that is the start of a secret (at least
  // kMinSecretTail bytes; what a server cut short) replaced too.
  // Overlapping and adjacent secrets become one "<sensitive>".
  std::string Redact(std::string_view text) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> secrets_;
};

}  // namespace aws
