// Text identifiers: a stable 64-bit number for a text.
#pragma once

#include <cstdint>
#include <string_view>

namespace ident {

// The first 8 bytes of the MD5 digest of `text`, read big-endian. Pure and
// safe from any thread.
std::uint64_t IDFromString(std::string_view text);

}  // namespace ident
