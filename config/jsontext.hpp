// The JSON reader of the configuration-file layer: decodes one JSON object
// and turns each member's value into the text an option is given.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "core/result/result.hpp"

namespace config {

// Arrays and objects may nest this deep; deeper input is an error.
inline constexpr std::size_t kMaxJsonDepth = 10000;

// Decodes `content` as one JSON object and returns member name to text:
// strings unchanged, "true"/"false", numbers as 64-bit floats (FormatNumber),
// null as "<nil>", arrays as "[a b]", objects as "map[k:v ...]" in byte order
// of names. A later member of the same name wins. Content of just null gives
// an empty table. Empty or invalid JSON, text after the value, a top-level
// value that is no object, or a number beyond the float range is an error.
result::Result<std::map<std::string, std::string>> decodeJsonOptions(std::string_view content);

// The shortest text that reads back to `v`: plain decimal for decimal
// exponents -4 to 5, else mantissa, "e", sign and two or more digits.
std::string FormatNumber(double v);

}  // namespace config
