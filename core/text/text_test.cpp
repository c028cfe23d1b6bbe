#include "core/text/text.hpp"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(TextTest, LowerTouchesOnlyAsciiCapitals) {
  EXPECT_EQ(Lower("Content-Type: X-AMZ-Date"), "content-type: x-amz-date");
  EXPECT_EQ(Lower(""), "");
  // Bytes of other scripts and characters next to the letters stay.
  EXPECT_EQ(Lower("\xC3\x84@[`{Z"), "\xC3\x84@[`{z");
}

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

}  // namespace
}  // namespace text
