// The built-in libfmt links on its own and formats what the program asks
// of it: positional and printf-style text, integers and floating point.
#include "core/fmtlib/fmtlib.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(FmtLib, FormatsWhatTheProgramUses) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {fmt::format("{}-{:>5}|{:x}", "a", 42, 255u), "a-   42|ff"},
      {fmt::format("{}", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {fmt::format("{}", 0.1), "0.1"},
      {fmt::format("{}", 1e300), "1e+300"},
      {fmt::format("{:.3f}", 2.0f / 3), "0.667"},
      {fmt::sprintf("%05d|%-4s|%c", 7, "ab", 'z'), "00007|ab  |z"},
      {fmt::sprintf("%.2f %s", 1.005, std::string("x")), "1.00 x"},
      {fmt::sprintf("%*d", 6, -12), "   -12"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FmtLib, ReportsFormatErrors) {
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:d}"), "text"), fmt::format_error);
}

}  // namespace
