// Identifiers of texts that database agents meet when a statement or a
// login can't be matched.
#pragma once

#include <cstdint>

namespace common {

// IDFromString of "unknown prepared statement", "login", "malformed query"
// and of the empty text; 0 until computeIDs has run.
extern std::uint64_t unknownPreparedStatementID;
extern std::uint64_t loginID;
extern std::uint64_t malformedQueryID;
extern std::uint64_t emptyTextID;

// Computes the four identifiers, in the order above.
void computeIDs();

}  // namespace common
