// EXPECT_OK / ASSERT_OK: a result or an error value that must carry no
// error; on failure the error's message is shown.
//
//   ASSERT_OK(h.Activate());
//   auto [n, err] = h.Setfilter("tcp");
//   EXPECT_OK(err);
#pragma once

#include <gtest/gtest.h>

#include "core/result/result.hpp"

namespace result::testing {

inline ::testing::AssertionResult IsOk(const char* text, const Error& err) {
  if (!err) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << text << " failed: \"" << err.message() << "\"";
}

template <typename T>
::testing::AssertionResult IsOk(const char* text, const Result<T>& r) {
  return IsOk(text, r.err);
}

}  // namespace result::testing

#define EXPECT_OK(expr) EXPECT_PRED_FORMAT1(::result::testing::IsOk, expr)
#define ASSERT_OK(expr) ASSERT_PRED_FORMAT1(::result::testing::IsOk, expr)
