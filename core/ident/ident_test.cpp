#include "core/ident/ident.hpp"

#include <gtest/gtest.h>

namespace ident {
namespace {

TEST(IdentTest, FirstEightDigestBytesBigEndian) {
  struct Case {
    const char* name;
    std::string_view text;
    std::uint64_t want;
  } const cases[] = {
      // MD5("abc") = 900150983cd24fb0...
      {"Abc", "abc", 10376663631224000432ull},
      // MD5("") = d41d8cd98f00b204...
      {"Empty", "", 0xd41d8cd98f00b204ull},
      // Bytes after a NUL count: the length, not a terminator, ends the text.
      // MD5("a\0b") = 70350f6027bce371...
      {"EmbeddedNul", std::string_view("a\0b", 3), 0x70350f6027bce371ull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IDFromString(c.text), c.want) << c.name;
  }
}

}  // namespace
}  // namespace ident
