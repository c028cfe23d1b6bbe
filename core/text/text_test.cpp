/*
 * Pins down the text helpers at their edges: bytes next to the letters and digits, empty input,
 * and numbers around 2^64. Most tests walk a table of inputs and expected results, and a failing
 * row is identified by its input. Trim, TrimRight and Squeeze share one table, so each row shows
 * how the three differ on the same text.
 */
#include "core/text/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace text {
namespace {

// The characters @ and [ border A-Z, and ` and { border a-z, so a range test that is off by one
// would change one of them.
TEST(TextTest, LowerTouchesOnlyAsciiCapitals) {
  EXPECT_EQ(Lower("Content-Type: X-AMZ-Date"), "content-type: x-amz-date");
  EXPECT_EQ(Lower(""), "");
  // Bytes of other scripts and characters next to the letters stay.
  EXPECT_EQ(Lower("\xC3\x84@[`{Z"), "\xC3\x84@[`{z");
}

// The pairs @ and `, [ and { differ by 0x20 just as A and a do. A fold that merely set that bit
// would wrongly call them equal.
TEST(TextTest, EqualFoldIgnoresAsciiCaseOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"HTTPS", "https", true},
      {"Transfer-Encoding", "transfer-encoding", true},
      {"", "", true},
      {"http", "https", false},
      {"@", "`", false},
      {"[", "{", false},  // one apart from letters in ASCII, yet not letters
      {"\xC3\x84", "\xC3\xA4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(TextTest, TrimAndSqueezeRemoveOnlyTheirSet) {
  struct Case {
    std::string_view in;
    std::string_view set;
    const char* trim;
    const char* right;
    const char* squeeze;
  };
  // The literals after \x7f are split because a hex escape would take the following a as another
  // digit. In the row that starts with \r, the blanks are inner ones for kBlank, as \r and \n are
  // outside that set; they shrink to one space but are not trimmed.
  const Case cases[] = {
      {" \t\n\v\f\ra b\r\n", kSpace, "a b", " \t\n\v\f\ra b", "a b"},
      {"a \t\n b", kSpace, "a \t\n b", "a \t\n b", "a b"},
      {"", kSpace, "", "", ""},
      {" \t\r\n", kSpace, "", "", ""},
      // Bytes outside the set stay, at the ends too.
      {"\x7f"
       "a\x85",
       kSpace,
       "\x7f"
       "a\x85",
       "\x7f"
       "a\x85",
       "\x7f"
       "a\x85"},
      {"\r a\tb \n", kBlank, "\r a\tb \n", "\r a\tb \n", "\r a b \n"},
      {"\t a  b\t ", kBlank, "a  b", "\t a  b", "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(Trim(c.in, c.set), c.trim);
    EXPECT_EQ(TrimRight(c.in, c.set), c.right);
    EXPECT_EQ(Squeeze(c.in, c.set), c.squeeze);
  }
}

// The number of parts is the number of separators plus one: ",a," has two commas and gives three
// parts.
TEST(TextTest, SplitKeepsEmptyParts) {
  using Parts = std::vector<std::string>;
  struct Case {
    const char* in;
    Parts want;
  };
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {",", {"", ""}},
      {"a,,b", {"a", "", "b"}},
      {",a,", {"", "a", ""}},
      {"/x/,/y", {"/x/", "/y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.in, ','), c.want) << c.in;
}

TEST(TextTest, ParseUintTakesDecimalDigitsWithinBounds) {
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    // A view carries its own length, so the row with "1\0" really passes two bytes. As a C string
    // it would end after the 1 and be accepted.
    std::string_view in;
    std::uint64_t min;
    std::uint64_t max;
    bool ok;
    std::uint64_t want;  // 0 on error
  };
  // 18446744073709551616 would wrap to 0, which lies inside 0..kTop, so the final bounds test
  // could not catch it; the check made per digit must. 184467440737095516150 reaches exactly kTop
  // after twenty digits and fails on the last one.
  const Case cases[] = {
      // Digits and nothing else.
      {"0", 0, 9, true, 0},
      {"7", 0, 9, true, 7},
      {"65535", 1, 65535, true, 65535},
      {"", 0, kTop, false, 0},
      {"+1", 0, kTop, false, 0},
      {"-1", 0, kTop, false, 0},
      {"-0", 0, kTop, false, 0},
      {" 1", 0, kTop, false, 0},
      {"1 ", 0, kTop, false, 0},
      {"1\t", 0, kTop, false, 0},
      {"1\n", 0, kTop, false, 0},
      {std::string_view("1\0", 2), 0, kTop, false, 0},
      {"1_000", 0, kTop, false, 0},
      {"1.5", 0, kTop, false, 0},
      {"1e3", 0, kTop, false, 0},
      {"0x10", 0, kTop, false, 0},
      {"\xD9\xA1", 0, kTop, false, 0},      // ARABIC-INDIC DIGIT ONE
      {"\xEF\xBC\x91", 0, kTop, false, 0},  // FULLWIDTH DIGIT ONE
      // Leading zeros count for nothing, however many.
      {"007", 0, 9, true, 7},
      {"0000", 0, 9, true, 0},
      {"000000000000000000000000000000080", 1, 65535, true, 80},
      // 64 bits and no more.
      {"18446744073709551615", 0, kTop, true, kTop},
      {"018446744073709551615", 0, kTop, true, kTop},
      {"18446744073709551616", 0, kTop, false, 0},
      {"18446744073709551620", 0, kTop, false, 0},
      {"99999999999999999999", 0, kTop, false, 0},
      {"184467440737095516150", 0, kTop, false, 0},
      // The bounds are inside the range.
      {"0", 1, 65535, false, 0},
      {"1", 1, 65535, true, 1},
      {"65536", 1, 65535, false, 0},
      {"4294967296", 0, 4294967295, false, 0},
      {"5", 5, 5, true, 5},
      {"4", 5, 5, false, 0},
      {"6", 5, 5, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    const auto r = ParseUint(c.in, c.min, c.max, "count");
    EXPECT_EQ(r.err.ok(), c.ok) << r.err.message();
    // Checked for failures too: "1.5" has already read a 1 when it stops, yet the result must be
    // 0.
    EXPECT_EQ(r.value, c.want);
  }
}

// Text that is no number and a number out of range share one message. The second call also shows
// that a bound of 2^64 - 1 is printed unsigned.
TEST(TextTest, ParseUintErrorNamesWhatAndBounds) {
  EXPECT_EQ(ParseUint("70000", 1, 65535, "proxy port").err.message(),
            "proxy port: not a number from 1 to 65535");
  EXPECT_EQ(ParseUint("", 0, 18446744073709551615u, "size").err.message(),
            "size: not a number from 0 to 18446744073709551615");
}

}  // namespace
}  // namespace text
