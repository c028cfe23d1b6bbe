#include "agents/common/dbunknowns.hpp"

#include <gtest/gtest.h>

#include "core/ident/ident.hpp"

namespace common {
namespace {

TEST(DbUnknownsTest, IdentifiersOfFixedTexts) {
  computeIDs();
  EXPECT_EQ(unknownPreparedStatementID, ident::IDFromString("unknown prepared statement"));
  EXPECT_EQ(loginID, ident::IDFromString("login"));
  EXPECT_EQ(malformedQueryID, ident::IDFromString("malformed query"));
  // MD5 of no input begins d4 1d 8c d9 8f 00 b2 04.
  EXPECT_EQ(emptyTextID, 0xd41d8cd98f00b204ull);
}

}  // namespace
}  // namespace common
