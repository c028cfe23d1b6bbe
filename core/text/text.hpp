// ASCII text helpers for protocol texts (header names, schemes, host names,
// numbers), where letter case and digits are ASCII's alone, whatever the
// locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.hpp"

namespace text {

// The ASCII white space: space, \t, \n, \v, \f and \r.
inline constexpr std::string_view kSpace = " \t\n\v\f\r";
// The blanks of HTTP's optional white space: space and \t alone.
inline constexpr std::string_view kBlank = " \t";

// `s` without the bytes of `set` at its start and end.
std::string_view Trim(std::string_view s, std::string_view set = kSpace);

// `s` without the bytes of `set` at its end.
std::string_view TrimRight(std::string_view s, std::string_view set = kSpace);

// `s` trimmed of the bytes of `set`, with each inner run of them made one
// space ("  a \t b " gives "a b").
std::string Squeeze(std::string_view s, std::string_view set = kSpace);

// The parts of `s` between each `sep`, empty ones kept: "a,,b" gives "a",
// "", "b"; "" gives one empty part.
std::vector<std::string> Split(std::string_view s, char sep);

// `c` made small when it is an ASCII capital A-Z.
inline char LowerByte(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `s` with the ASCII capitals A-Z made small; every other byte as it is.
std::string Lower(std::string_view s);

// Whether `a` and `b` are equal when ASCII letter case is ignored.
bool EqualFold(std::string_view a, std::string_view b);

// The number `text` writes in ASCII decimal digits, when it is one from
// `min` to `max`: one or more digits 0-9 and nothing else (no sign, no
// blanks), leading zeros allowed. Otherwise the value is 0 and the error
// reads "WHAT: not a number from MIN to MAX"; callers with a message of their
// own check the error alone.
result::Result<std::uint64_t> ParseUint(std::string_view text, std::uint64_t min, std::uint64_t max,
                                        std::string_view what);

}  // namespace text
