// The secrets this process holds for AWS (secret access keys, session tokens,
// web identity and container tokens, decrypted SecureString values), kept so
// that no text a server sends can carry one of them into an error message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace aws {

// Adds `secret` (and its URI-encoded form, as it would appear in an echoed
// query or form body) to the process-wide set. Empty texts are ignored.
// Thread-safe.
void RememberSecret(std::string_view secret);

// `text` with every occurrence of a remembered secret replaced by
// "<sensitive>", and with a tail that is the start of a secret (at least
// kMinSecretTail bytes; what a server cut short) replaced too. Overlapping
// and adjacent secrets become one "<sensitive>".
std::string RedactSecrets(std::string_view text);

// Shortest start of a secret at the end of a text that RedactSecrets hides.
inline constexpr std::size_t kMinSecretTail = 8;

// Forgets every secret; for tests.
void ForgetSecretsForTesting();

}  // namespace aws
