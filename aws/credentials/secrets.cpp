#include "aws/credentials/secrets.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "aws/ssm/sigv4.hpp"
#include "core/nodestructor/nodestructor.hpp"

namespace aws {
namespace {

constexpr std::string_view kMark = "<sensitive>";

struct Store {
  std::mutex mu;
  std::set<std::string> secrets;
};

Store& store() {
  static nodestructor::NoDestructor<Store> s;
  return *s;
}

void Add(Store& s, std::string text) {
  if (text.empty()) return;
  s.secrets.insert(std::move(text));
}

// Marks in `hidden` the longest tail of `text` (at least kMinSecretTail
// bytes, shorter than `secret`) that is the start of `secret`.
void MarkTail(std::string_view text, std::string_view secret, std::vector<bool>& hidden) {
  if (secret.size() <= kMinSecretTail) return;
  std::size_t longest = std::min(secret.size() - 1, text.size());
  for (std::size_t p = text.size() - longest; p + kMinSecretTail <= text.size(); ++p) {
    if (text[p] != secret[0]) continue;
    std::string_view tail = text.substr(p);
    if (secret.substr(0, tail.size()) == tail) {
      for (std::size_t i = p; i < text.size(); ++i) hidden[i] = true;
      return;
    }
  }
}

}  // namespace

void RememberSecret(std::string_view secret) {
  if (secret.empty()) return;
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  Add(s, std::string(secret));
  Add(s, UriEncode(secret, true));
  Add(s, UriEncode(secret, false));
}

std::string RedactSecrets(std::string_view text) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.secrets.empty() || text.empty()) return std::string(text);
  std::vector<bool> hidden(text.size(), false);
  bool any = false;
  for (const std::string& secret : s.secrets) {
    for (std::size_t pos = text.find(secret); pos != std::string_view::npos;
         pos = text.find(secret, pos + 1)) {
      for (std::size_t i = pos; i < pos + secret.size(); ++i) hidden[i] = true;
      any = true;
    }
    if (!hidden.back()) {
      MarkTail(text, secret, hidden);
      if (hidden.back()) any = true;
    }
  }
  if (!any) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!hidden[i]) {
      out += text[i];
    } else if (i == 0 || !hidden[i - 1]) {
      out += kMark;
    }
  }
  return out;
}

void ForgetSecretsForTesting() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  s.secrets.clear();
}

}  // namespace aws
