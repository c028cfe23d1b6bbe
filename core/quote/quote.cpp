/*
 * Turns arbitrary bytes into double-quoted, escaped text, walking the input one UTF-8 sequence at
 * a time. Quote takes the next sequence from DecodeRune, copies its raw bytes when IsPrint accepts
 * the code point and writes an escape otherwise. A sequence that fails to decode consumes one
 * byte, so the walk always advances and loses no input. The functions keep no state between calls.
 */
#include "core/quote/quote.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace quote {

namespace {

constexpr char32_t kRuneError = 0xFFFD;
constexpr char kLowerHex[] = "0123456789abcdef";

struct Range {
  std::uint32_t lo;
  std::uint32_t hi;
};

// Must stay sorted by lo without overlaps, because IsPrint searches it by bisection; both ends of
// a range are inclusive.
constexpr Range kPrintable[] = {
#include "core/quote/printable.inc"
};

// Writes exactly `digits` digits, highest first and zero-padded: 0xAD with 4 digits gives 00ad.
void appendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

}  // namespace

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // Finds the first range that starts after r, so only the range just before it can contain r.
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), std::uint32_t(r),
                             [](std::uint32_t v, const Range& range) { return v < range.lo; });
  if (it == std::begin(kPrintable)) return false;
  --it;
  return r <= it->hi;
}

Rune DecodeRune(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads s[0] unchecked, hence the non-empty precondition; the loops below call this only while i
  // < s.size().
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  // The second byte's accepted range depends on the first byte, which rules
  // out overlong forms, surrogates and values beyond U+10FFFF.
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 2;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 3;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 4;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return {kRuneError, 1};
  }
  // Has to come before b(1) and the later reads, which would otherwise run past the end of a
  // truncated sequence.
  if (s.size() < need) return {kRuneError, 1};
  if (b(1) < lo || b(1) > hi) return {kRuneError, 1};
  for (std::size_t i = 2; i < need; i++) {
    if (b(i) < 0x80 || b(i) > 0xBF) return {kRuneError, 1};
  }
  // Keeps the first byte's payload bits, then adds six per continuation byte: E6 97 A5 goes 0x6,
  // 0x197, 0x65E5.
  char32_t r = c0 & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < need; i++) r = (r << 6) | (b(i) & 0x3F);
  return {r, need};
}

void AppendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r < 0xE000)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += DecodeRune(s.substr(i)).width) n++;
  return n;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    Rune rune = DecodeRune(s.substr(i));
    std::string_view raw = s.substr(i, rune.width);
    i += rune.width;
    char32_t r = rune.value;
    // The width tells an invalid byte from a genuine U+FFFD in the input, which decodes with width
    // 3.
    if (rune.width == 1 && r == kRuneError) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(raw[0]), 2);
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    if (IsPrint(r)) {
      out += raw;
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r < ' ' || r == 0x7F) {
          out += "\\x";
          appendHex(out, r, 2);
        } else if (r < 0x10000) {
          out += "\\u";
          appendHex(out, r, 4);
        } else {
          out += "\\U";
          appendHex(out, r, 8);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace quote
