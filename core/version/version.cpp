#include "core/version/version.hpp"

#include <algorithm>
#include <charconv>

#include "core/text/text.hpp"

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
  // Below 0 is out of range too; "-0" is 0.
  const auto value = text::ParseUint(s, 0, negative ? 0 : kMaxPart, "version part");
  if (value.err) return false;
  out = static_cast<int>(value.value);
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

// Appends `value` in decimal, padded with zeros on the left to `width`
// characters as printf's %0<width>d pads it (a sign goes before the zeros);
// a longer number is not shortened. Versions are read and compared at load,
// and this costs a fraction of a first printf-family call.
void appendPadded(std::string& out, int value, int width) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  std::string_view text(digits, static_cast<std::size_t>(end - digits));
  const int pad = width - static_cast<int>(text.size());
  if (value < 0) {
    out += '-';
    text.remove_prefix(1);
  }
  if (pad > 0) out.append(static_cast<std::size_t>(pad), '0');
  out += text;
}

std::string render(const Parts& p, int width) {
  std::string out;
  out.reserve(3 * static_cast<std::size_t>(std::max(width, 4)) + 2);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (i > 0) out += '.';
    appendPadded(out, p[i], width);
  }
  return out;
}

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
  return {Version(render(parts.value, 1)), {}};
}

result::Result<Version> NewGeneric(std::string_view text) {
  auto parts = toArrGeneric(text);
  if (parts.err) return {Version(), parts.err};
  return {Version(render(parts.value, 1)), {}};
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
  // An unreadable text still renders: whatever the reader filled is used.
  // The three parts are zero-padded to w, exactly as "%0<w>d.%0<w>d.%0<w>d"
  // formats them.
  return render(toArr(text_).value, w);
}

int Compare(const Version& a, const Version& b) {
  const int c = a.Padded().compare(b.Padded());
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

}  // namespace version
