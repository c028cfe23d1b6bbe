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
      {"HTTPS", "https", true},  {"Transfer-Encoding", "transfer-encoding", true},
      {"", "", true},            {"http", "https", false},
      {"@", "`", false},         {"[", "{", false},  // one apart from letters in ASCII, yet not letters
      {"\xC3\x84", "\xC3\xA4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace text
