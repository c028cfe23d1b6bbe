/*
 * Keeps remembered secrets in a set under a mutex and masks them in texts on request. Redact works
 * in two passes: the first marks bytes in a bitmap the size of the text, the second copies
 * unmarked bytes and writes one mark per marked run, so overlapping or touching matches merge.
 */
#include "aws/credentials/secrets.hpp"

#include <algorithm>
#include <vector>

#include "aws/ssm/sigv4.hpp"

namespace aws {
namespace {

constexpr std::string_view kMark = "<sensitive>";

void Add(std::set<std::string>& secrets, std::string text) {
  if (text.empty()) return;
  secrets.insert(std::move(text));
}

// Marks in `hidden` the longest tail of `text` (at least kMinSecretTail
// bytes, shorter than `secret`) that is the start of `secret`.
void MarkTail(std::string_view text, std::string_view secret, std::vector<bool>& hidden) {
  // A secret of kMinSecretTail bytes or fewer has no proper start long enough to hide.
  if (secret.size() <= kMinSecretTail) return;
  std::size_t longest = std::min(secret.size() - 1, text.size());
  // Going from the earliest start forward makes the first match the longest; a text under 8 bytes
  // never enters the loop.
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

void Secrets::Remember(std::string_view secret) {
  if (secret.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  Add(secrets_, std::string(secret));
  // A secret that encoding leaves unchanged is stored once, as the set drops duplicates.
  Add(secrets_, UriEncode(secret, true));
  Add(secrets_, UriEncode(secret, false));
}

std::string Secrets::Redact(std::string_view text) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Past this point the text is not empty, which hidden.back() needs.
  if (secrets_.empty() || text.empty()) return std::string(text);
  std::vector<bool> hidden(text.size(), false);
  bool any = false;
  for (const std::string& secret : secrets_) {
    // Stepping by one byte finds self-overlapping matches: with "abab" remembered, all of "ababab"
    // is hidden.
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

}  // namespace aws
