/*
 * Folds, trims, splits and parses byte strings without consulting the locale. Case folding goes
 * one byte at a time through LowerByte, so UTF-8 sequences pass unchanged. Trim and TrimRight
 * return views into the caller's text, which must outlive them, while Lower, Squeeze and Split
 * return copies.
 */
#include "core/text/text.hpp"

#include <limits>

namespace text {
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerByte(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerByte(a[i]) != LowerByte(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s, std::string_view set) {
  const auto first = s.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  // For " ab " first is 1 and the last kept index is 2, giving 2 - 1 + 1 = 2 bytes.
  return s.substr(first, s.find_last_not_of(set) - first + 1);
}

std::string_view TrimRight(std::string_view s, std::string_view set) {
  const auto last = s.find_last_not_of(set);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

std::string Squeeze(std::string_view s, std::string_view set) {
  std::string out;
  bool pending = false;
  for (char c : s) {
    if (set.find(c) != std::string_view::npos) {
      // A run is only noted here and written as one space when a later byte follows, so leading
      // and trailing runs leave nothing.
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out += c;
    }
  }
  return out;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

result::Result<std::uint64_t> ParseUint(std::string_view text, std::uint64_t min, std::uint64_t max,
                                        std::string_view what) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  bool ok = !text.empty();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Past 2^64 - 1 is out of range whatever `max` is.
    if (value > (kMax - digit) / 10) {
      ok = false;
      break;
    }
    value = value * 10 + digit;
  }
  if (!ok || value < min || value > max) {
    return {0, result::Error::New(std::string(what) + ": not a number from " + std::to_string(min) +
                                  " to " + std::to_string(max))};
  }
  return {value, {}};
}

}  // namespace text
