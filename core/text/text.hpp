// ASCII text helpers for protocol texts (header names, schemes, host names),
// where letter case is ASCII's alone, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace text {

// `s` with the ASCII capitals A-Z made small; every other byte as it is.
std::string Lower(std::string_view s);

// Whether `a` and `b` are equal when ASCII letter case is ignored.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace text
