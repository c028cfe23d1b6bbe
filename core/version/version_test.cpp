/*
 * Exercises the strict and tolerant readers, the padded rendering and the comparison built on it.
 * Readers are tested at two levels: New and NewGeneric for the normal form or error text, toArr
 * and toArrGeneric for the parts left behind by a failure. Those leftovers matter because Padded
 * renders them and Compare orders by that rendering, so changing what a failed read leaves also
 * changes how unreadable versions sort.
 */
#include "core/version/version.hpp"
#include "core/result/testing/assert_ok.hpp"

#include <gtest/gtest.h>

namespace version {
namespace {

struct ReadCase {
  const char* name;
  bool generic;
  const char* input;
  const char* want;  // normal form, or the error text
  bool fails;
};

// 18446744073709551617 is 2^64 + 1 and would pass as 1 if the parser wrapped. "-0" is accepted
// because a minus sign narrows the range to 0..0. In the tolerant rows the text is cut first, so
// "r5.1" is reported as an empty text, and a fourth part is dropped without being read.
TEST(VersionTest, ReadersGiveNormalFormOrNameTheText) {
  const ReadCase cases[] = {
      {"Plain", false, "1.2.3", "1.2.3", false},
      {"LeadingZeros", false, "01.002.0003", "1.2.3", false},
      {"ManyLeadingZeros", false, "000000000000000000000000001.2.3", "1.2.3", false},
      {"PartPast64Bits", false, "1.2.18446744073709551617",
       "invalid version string '1.2.18446744073709551617'", true},
      {"MinusOne", false, "-1.2.3", "invalid version string '-1.2.3'", true},
      {"PlusSign", false, "+1.2.3", "1.2.3", false},
      {"MinusZero", false, "-0.0.9999", "0.0.9999", false},
      {"TwoParts", false, "1.2", "invalid version string '1.2'", true},
      {"FourParts", false, "1.2.3.4", "invalid version string '1.2.3.4'", true},
      {"PartTooLarge", false, "1.2.10000", "invalid version string '1.2.10000'", true},
      {"Negative", false, "1.-2.3", "invalid version string '1.-2.3'", true},
      {"TrailingBlank", false, "1.2.3 ", "invalid version string '1.2.3 '", true},
      {"SignAlone", false, "1.+.3", "invalid version string '1.+.3'", true},
      {"Empty", false, "", "invalid version string ''", true},
      {"GenericKernel", true, "5.10.0-8-amd64", "5.10.0", false},
      {"GenericTwoParts", true, "3.10", "3.10.0", false},
      {"GenericOnePart", true, "4", "4.0.0", false},
      {"GenericFourParts", true, "2.6.32.1", "2.6.32", false},
      {"GenericTrailingDot", true, "5.10.", "invalid version string '5.10.'", true},
      {"GenericDoubleDot", true, "1..2", "invalid version string '1..2'", true},
      {"GenericLetterFirst", true, "r5.1", "invalid version string ''", true},
      {"GenericEmpty", true, "", "invalid version string ''", true},
      {"GenericCutTextNamed", true, "1.99999-rc1", "invalid version string '1.99999'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.generic ? NewGeneric(c.input) : New(c.input);
    if (c.fails) {
      ASSERT_TRUE(got.err);
      EXPECT_EQ(got.err.message(), c.want);
      // A failed read hands back a default Version, not the text it was given.
      EXPECT_EQ(got.value.String(), "");
    } else {
      ASSERT_OK(got.err);
      EXPECT_EQ(got.value.String(), c.want);
    }
  }
}

// Strict "1.2" gives zeros, not 1 and 2, because the number of parts is checked before any of them
// is converted. In "1.2.x" the count is right, so the first two are stored before x fails.
TEST(VersionTest, ReadersLeavePartsReadBeforeTheBadOne) {
  struct Case {
    const char* name;
    bool generic;
    const char* input;
    Parts want;
  } const cases[] = {
      {"StrictThirdBad", false, "1.2.x", {1, 2, 0}},
      {"StrictSecondBad", false, "7.-1.3", {7, 0, 0}},
      {"StrictWrongCountReadsNothing", false, "1.2", {0, 0, 0}},
      {"GenericTrailingDot", true, "5.10.", {5, 10, 0}},
      {"GenericDoubleDot", true, "1..2", {1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.generic ? toArrGeneric(c.input) : toArr(c.input);
    EXPECT_TRUE(got.err);
    EXPECT_EQ(got.value, c.want);
  }
}

// The characters / and : sit directly below 0 and above 9 in ASCII, so they catch a digit range
// that is one too wide.
TEST(VersionTest, NonDigitOrDot) {
  for (char c : std::string("0123456789.")) EXPECT_FALSE(nonDigitOrDot(c)) << c;
  for (char c : std::string("+- aZ\n/:")) EXPECT_TRUE(nonDigitOrDot(c)) << c;
}

// Widths below 1 fall back to 4. "1.2" renders as zeros while "1.2.x" keeps 1 and 2, following
// what the strict reader leaves in each case.
TEST(VersionTest, PaddedUsesFirstWidthDefaultingToFour) {
  struct Case {
    const char* name;
    const char* held;
    std::initializer_list<int> widths;
    const char* want;
  } const cases[] = {
      {"NoWidth", "1.2.3", {}, "0001.0002.0003"},
      {"WidthTwo", "1.2.3", {2}, "01.02.03"},
      {"OnlyFirstWidthCounts", "1.2.3", {2, 6}, "01.02.03"},
      {"WidthZero", "1.2.3", {0}, "0001.0002.0003"},
      {"WidthNegative", "1.2.3", {-3}, "0001.0002.0003"},
      {"WiderNumberNotShortened", "1234.5.6", {2}, "1234.05.06"},
      {"UnreadableIsZero", "1.2", {}, "0000.0000.0000"},
      {"PartlyReadable", "1.2.x", {}, "0001.0002.0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Version(c.held).Padded(c.widths), c.want);
  }
  // Wider than any small buffer.
  const std::string z(39, '0');
  // Each part is one digit, so width 40 needs 39 zeros before it.
  EXPECT_EQ(Version("1.2.3").Padded({40}), z + "1." + z + "2." + z + "3");
}

// As plain text "10.0.0" would sort before "9.0.0"; padded, 0010 comes after 0009. "1.2" equals
// "0.0.0" because the strict reader rejects it and leaves zeros.
TEST(VersionTest, CompareOrdersNumerically) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } const cases[] = {
      {"3.0.0", "3.0.0", 0}, {"10.0.0", "9.0.0", 1}, {"2.6.32", "3.0.0", -1},
      {"1.2", "0.0.0", 0},   {"5.10.0", "3.0.0", 1}, {"0.0.10", "0.1.0", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(Version(c.a), Version(c.b)), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, and 0 stays 0.
    EXPECT_EQ(Compare(Version(c.b), Version(c.a)), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(VersionTest, SetKeepsHeldTextOnError) {
  Version v = New("4.5.6").value;
  const auto err = v.Set("1.2");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "invalid version string '1.2'");
  EXPECT_EQ(v.String(), "4.5.6");

  // An error converts to false when there is none, so this asserts success.
  EXPECT_FALSE(v.Set("07.08.09"));
  EXPECT_EQ(v.String(), "7.8.9");
}

// The constructor taking a text does no parsing, so even a text that no reader accepts is kept.
TEST(VersionTest, StringReturnsUnreadTextUnchanged) {
  EXPECT_EQ(Version("not a version").String(), "not a version");
}

}  // namespace
}  // namespace version
