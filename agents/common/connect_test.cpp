/*
 * Pins down how the host:port pattern splits texts and which exact texts the host sets hold, edge
 * cases included.
 */
#include "agents/common/connect.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace common {
namespace {

// The greedy first group backs off from the end until a colon with digits after it fits: in a:1:b
// the last colon is followed by b, so the split falls at the first, giving a and 1. In ::1 the
// host group keeps one colon.
TEST(ConnectTest, HostPortSplitsAtLastColonBeforeDigits) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: no match
    const char* port;
  } const cases[] = {
      {"db.example:5432", "db.example", "5432"},
      {"[::1]:3306", "[::1]", "3306"},
      {"::1", ":", "1"},
      {"a:1:b", "a", "1"},
      {"a:1:2", "a:1", "2"},
      {"host:x1", nullptr, nullptr},
      {":80", "", "80"},
      {"host:port", nullptr, nullptr},
      {"host", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> m;
    const bool found = hostPortPattern().Match(c.text, &m);
    if (c.host == nullptr) {
      EXPECT_FALSE(found) << c.text;
      continue;
    }
    ASSERT_TRUE(found) << c.text;
    // The whole match plus the two groups.
    ASSERT_EQ(m.size(), 3u) << c.text;
    EXPECT_EQ(m[1], c.host) << c.text;
    EXPECT_EQ(m[2], c.port) << c.text;
  }
}

TEST(ConnectTest, HostSetsHoldExactTexts) {
  const HostSet wantAny = {"localhost", "127.0.0.1", "0.0.0.0", "%",  "'%'",
                           "[::]",      "::1",       "[::1]",   "::", "0"};
  EXPECT_EQ(localOrAnyHosts(), wantAny);
  EXPECT_EQ(loopbackHosts(), (HostSet{"localhost", "127.0.0.1", "::1"}));
  // Lookups are case-sensitive.
  EXPECT_EQ(localOrAnyHosts().count("LOCALHOST"), 0u);
  EXPECT_EQ(loopbackHosts().count("0.0.0.0"), 0u);
}

}  // namespace
}  // namespace common
