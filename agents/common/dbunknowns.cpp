/*
 * Computes the identifiers of four fixed texts into globals that start at zero. Load runs this
 * before starting the resolver task; repeating it stores the same values.
 */
#include "agents/common/dbunknowns.hpp"

#include "core/ident/ident.hpp"

namespace common {

std::uint64_t unknownPreparedStatementID = 0;
std::uint64_t loginID = 0;
std::uint64_t malformedQueryID = 0;
std::uint64_t emptyTextID = 0;

void computeIDs() {
  unknownPreparedStatementID = ident::IDFromString("unknown prepared statement");
  loginID = ident::IDFromString("login");
  malformedQueryID = ident::IDFromString("malformed query");
  emptyTextID = ident::IDFromString("");
}

}  // namespace common
