#include "core/version/version.hpp"

#include <algorithm>
#include <cstdio>

namespace version {
namespace {

constexpr int kMaxPart = 9999;

result::Error invalid(std::string_view text) {
  return result::Error::New("invalid version string '" + std::string(text) + "'");
}

// One part: an optional sign, one or more digits, nothing else, 0..9999.
bool readPart(std::string_view s, int& out) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Leading zeros may make a part long; stop growing once out of range.
    if (value <= kMaxPart) value = value * 10 + (c - '0');
  }
  // Below 0 is out of range too; "-0" is 0.
  if (value > kMaxPart || (negative && value != 0)) return false;
  out = value;
  return true;
}

// Reads up to three of the "."-separated parts of `text` into `parts`;
// false at the first invalid part. `exact` asks for exactly three parts.
bool readParts(std::string_view text, bool exact, Parts& parts) {
  std::array<std::string_view, 3> fields;
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view field =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == fields.size()) {
      if (exact) return false;
      break;
    }
    fields[count++] = field;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (exact && count != fields.size()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!readPart(fields[i], parts[i])) return false;
  }
  return true;
}

// libc's snprintf rather than libfmt: versions are read and compared at
// load, which stays cheaper without a first use of the larger library.
template <typename... Args>
std::string print(const char* format, Args... args) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, format, args...);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

std::string render(const Parts& p) { return print("%d.%d.%d", p[0], p[1], p[2]); }

}  // namespace

bool nonDigitOrDot(char c) { return !((c >= '0' && c <= '9') || c == '.'); }

result::Result<Parts> toArr(std::string_view text) {
  result::Result<Parts> r;
  if (!readParts(text, true, r.value)) r.err = invalid(text);
  return r;
}

result::Result<Parts> toArrGeneric(std::string_view text) {
  const auto cut = std::find_if(text.begin(), text.end(), nonDigitOrDot);
  const std::string_view kept = text.substr(0, static_cast<std::size_t>(cut - text.begin()));
  result::Result<Parts> r;
  if (!readParts(kept, false, r.value)) r.err = invalid(kept);
  return r;
}

result::Result<Version> New(std::string_view text) {
  auto parts = toArr(text);
  if (parts.err) return {Version(), parts.err};
  return {Version(render(parts.value)), {}};
}

result::Result<Version> NewGeneric(std::string_view text) {
  auto parts = toArrGeneric(text);
  if (parts.err) return {Version(), parts.err};
  return {Version(render(parts.value)), {}};
}

result::Error Version::Set(std::string_view text) {
  auto v = New(text);
  if (v.err) return v.err;
  text_ = std::move(v.value.text_);
  return {};
}

std::string Version::Padded(std::initializer_list<int> widths) const {
  int w = 4;
  if (widths.size() > 0 && *widths.begin() >= 1) w = *widths.begin();
  const std::string format = print("%%0%dd.%%0%dd.%%0%dd", w, w, w);
  // An unreadable text still renders: whatever the reader filled is used.
  const Parts p = toArr(text_).value;
  return print(format.c_str(), p[0], p[1], p[2]);
}

int Compare(const Version& a, const Version& b) {
  const int c = a.Padded().compare(b.Padded());
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

}  // namespace version
