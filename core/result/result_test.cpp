/*
 * Checks that the assertion macros accept both bare errors and results, and print the message on
 * failure.
 */
#include "core/result/result.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "core/result/testing/assert_ok.hpp"

namespace result {
namespace {

TEST(AssertOkTest, PassesWithoutErrorAndShowsTheMessageOfOne) {
  EXPECT_OK(Error());
  // The extra parentheses keep the comma inside the braces from splitting the macro argument.
  EXPECT_OK((Result<int>{7, {}}));
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(Error::New("disk on fire")),
                          "Error::New(\"disk on fire\") failed: \"disk on fire\"");
  EXPECT_NONFATAL_FAILURE(EXPECT_OK((Result<int>{0, Error::New("")})), "failed: \"\"");
  EXPECT_FATAL_FAILURE(ASSERT_OK(Error::New("no")), "failed: \"no\"");
}

}  // namespace
}  // namespace result
