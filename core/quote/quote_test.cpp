/*
 * Checks quoting, printability, decoding and encoding against literal byte strings. The quoting
 * cases run through one table, while the smaller functions are called directly with values on
 * either side of their boundaries.
 */
#include "core/quote/quote.hpp"

#include <gtest/gtest.h>

namespace quote {
namespace {

struct QuoteCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(QuoteTest, EscapesAsTheMessagesShowIt) {
  // The control-byte case passes its length because a string built from the bare literal would end
  // at the leading NUL. In the "invalid byte" case the literal is split so that the b is not taken
  // as another hex digit of \xff.
  const QuoteCase cases[] = {
      {"empty", "", R"("")"},
      {"plain", "eth0", R"("eth0")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"named controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls", std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"space and symbols", " ~!<>&", R"(" ~!<>&")"},
      {"printable non-ASCII kept", "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80",
       "\"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\""},
      {"combining mark kept", "e\xcc\x81", "\"e\xcc\x81\""},
      {"replacement character kept", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"invalid byte",
       "a\xff"
       "b",
       R"("a\xffb")"},
      {"lone continuation", "\x80", R"("\x80")"},
      {"truncated sequence", "\xe2\x82", R"("\xe2\x82")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"overlong slash", "\xc0\xaf", R"("\xc0\xaf")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"no-break space", "\xc2\xa0", R"("\u00a0")"},
      {"next line control", "\xc2\x85", R"("\u0085")"},
      {"soft hyphen", "\xc2\xad", R"("\u00ad")"},
      {"zero width space", "\xe2\x80\x8b", R"("\u200b")"},
      {"line separator", "\xe2\x80\xa8", R"("\u2028")"},
      {"ideographic space", "\xe3\x80\x80", R"("\u3000")"},
      {"byte order mark", "\xef\xbb\xbf", R"("\ufeff")"},
      {"private use", "\xee\x80\x80", R"("\ue000")"},
      {"noncharacter", "\xef\xbf\xbe", R"("\ufffe")"},
      {"unassigned", "\xcd\xb8", R"("\u0378")"},
      {"tag character", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"last code point", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
  };
  // The case name is printed on failure, since the loop gives every row the same source line.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.input), c.expected) << c.name;
}

TEST(QuoteTest, PrintableMeansLetterMarkNumberPunctuationSymbolOrSpace) {
  EXPECT_TRUE(IsPrint(U' '));
  EXPECT_TRUE(IsPrint(U'~'));
  EXPECT_TRUE(IsPrint(U'\u00e9'));
  EXPECT_TRUE(IsPrint(U'\u20ac'));
  EXPECT_TRUE(IsPrint(U'\u0661'));
  EXPECT_TRUE(IsPrint(U'\U0001F600'));
  EXPECT_FALSE(IsPrint(U'\t'));
  EXPECT_FALSE(IsPrint(0x7F));
  EXPECT_FALSE(IsPrint(0xA0));
  EXPECT_FALSE(IsPrint(0x200F));
  EXPECT_FALSE(IsPrint(0x2029));
  // From here on: a surrogate, a noncharacter, a private-use code point and a value past the last
  // code point.
  EXPECT_FALSE(IsPrint(0xD800));
  EXPECT_FALSE(IsPrint(0xFFFF));
  EXPECT_FALSE(IsPrint(0xF0000));
  EXPECT_FALSE(IsPrint(0x110000));
}

TEST(QuoteTest, DecodesAndCountsCharacters) {
  // The trailing x must not be consumed: the first byte alone fixes the length at 3.
  EXPECT_EQ(DecodeRune("\xe6\x97\xa5x").value, U'\u65e5');
  EXPECT_EQ(DecodeRune("\xe6\x97\xa5x").width, 3u);
  // Width 1, not 2, although two bytes are present: a caller resumes at the second byte and
  // reports it separately.
  EXPECT_EQ(DecodeRune("\xe6\x97").width, 1u);
  EXPECT_EQ(DecodeRune("\xe6\x97").value, 0xFFFDu);
  EXPECT_EQ(RuneCount(""), 0u);
  EXPECT_EQ(RuneCount("a\xc3\xa9\xf0\x9f\x98\x80"), 3u);
  EXPECT_EQ(RuneCount("\xff\xfe"), 2u);
  std::string s;
  AppendRune(s, 0x1F600);
  // A surrogate has no UTF-8 form, so EF BF BD, the encoding of U+FFFD, is appended.
  AppendRune(s, 0xD800);
  EXPECT_EQ(s, "\xf0\x9f\x98\x80\xef\xbf\xbd");
}

TEST(QuoteTest, LongTextIsLinear) {
  std::string big(1 << 20, '\x01');
  // Each 0x01 byte becomes the four characters \x01, and the quotes add 2: 4 * 1048576 + 2 =
  // 4194306.
  EXPECT_EQ(Quote(big).size(), 4u * big.size() + 2);
}

}  // namespace
}  // namespace quote
