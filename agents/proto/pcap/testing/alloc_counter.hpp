// Tests and benchmarks only: a count of heap allocations in this process.
// Linking the counter replaces operator new, and, in builds without a
// sanitizer (which owns malloc), malloc, calloc and realloc as well, with
// versions that count and forward to the C library.
#pragma once

#include <cstdint>

namespace bwpcap::fake {

// Allocations made so far by this process through the replaced functions.
std::uint64_t Allocations();

}  // namespace bwpcap::fake
