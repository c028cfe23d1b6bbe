// Version texts in the normal form major.minor.patch: a strict and a
// tolerant reader, a zero-padded rendering and a three-way comparison.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/result/result.hpp"

namespace version {

// A version text. One made by New, NewGeneric or Set holds the normal form
// ("%d.%d.%d", each part 0..9999); one built from a text holds it unread.
class Version {
 public:
  Version() = default;
  explicit Version(std::string text) : text_(std::move(text)) {}

  // Replaces the held text by the normal form of `text` (strict reader); on
  // error the held text stays as it was.
  result::Error Set(std::string_view text);

  // The held text, unchanged.
  const std::string& String() const { return text_; }

  // The three parts zero-padded to the first width given (4 when none is
  // given or it is below 1), joined by ".". An unreadable text counts as
  // 0.0.0; a partly readable one keeps the parts before the first bad one.
  std::string Padded(std::initializer_list<int> widths = {}) const;

 private:
  std::string text_;
};

// Reads `text` strictly (exactly three parts); the error names `text`.
result::Result<Version> New(std::string_view text);

// Reads `text` tolerantly: cut before the first character that is neither a
// digit nor ".", then up to three parts. The error names the cut text.
result::Result<Version> NewGeneric(std::string_view text);

// 1 when `a` is the greater, -1 when the lesser, 0 when equal, by comparing
// the padded renderings of both.
int Compare(const Version& a, const Version& b);

// Major, minor, patch.
using Parts = std::array<int, 3>;

// The strict reader: exactly three parts of 0..9999. On failure `value`
// holds the parts read before the bad one and zeros from there on.
result::Result<Parts> toArr(std::string_view text);

// The tolerant reader behind NewGeneric; fills `value` like toArr.
result::Result<Parts> toArrGeneric(std::string_view text);

// True for every character that is neither a digit 0-9 nor ".".
bool nonDigitOrDot(char c);

}  // namespace version
