#include "core/pattern/pattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pattern {
namespace {

using Groups = std::vector<std::string>;

constexpr const char* kSocketLink = R"re(^socket:\[(\d+)\])re";
constexpr const char* kHostPort = R"re((.*):(\d+))re";

struct Case {
  const char* name;
  std::string text;
  bool match;
  Groups want;  // the whole match, then each group
};

void ExpectCases(const Pattern& p, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Groups got = {"stale"};
    EXPECT_EQ(p.Match(c.text, &got), c.match) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(p.Match(c.text), c.match) << c.name;
  }
}

TEST(PatternTest, RewritesDigitClassOnly) {
  struct {
    const char* in;
    const char* want;
  } const cases[] = {
      {kSocketLink, R"re(^socket:\[([0-9]+)\])re"},
      {kHostPort, R"re((.*):([0-9]+))re"},
      {R"re(\\d)re", R"re(\\d)re"},
      {R"re(a\)re", R"re(a\)re"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Pattern::ToExtended(c.in), c.want) << c.in;
}

TEST(PatternTest, SocketLinkMatchesAtStartOnly) {
  const Pattern p = Pattern::MustCompile(kSocketLink);
  EXPECT_EQ(p.Groups(), 1u);
  ExpectCases(p,
              {
                  {"inode", "socket:[12345]", true, {"socket:[12345]", "12345"}},
                  {"trailing text", "socket:[7]trailing", true, {"socket:[7]", "7"}},
                  {"NUL after match", std::string("socket:[5]\0x", 12), true, {"socket:[5]", "5"}},
                  {"no digits", "socket:[]", false, {}},
                  {"letter in digits", "socket:[12a]", false, {}},
                  {"not at start", "xsocket:[1]", false, {}},
                  {"after NUL", std::string("x\0socket:[1]", 12), false, {}},
                  {"pipe", "pipe:[1]", false, {}},
                  {"anon inode", "anon_inode:[eventfd]", false, {}},
                  {"unclosed", "socket:[1", false, {}},
                  {"empty", "", false, {}},
              });
}

TEST(PatternTest, HostPortSplitsAtLastColonBeforeDigits) {
  const Pattern p = Pattern::MustCompile(kHostPort);
  EXPECT_EQ(p.Groups(), 2u);
  ExpectCases(
      p, {
             {"host and port", "db.example:3306", true, {"db.example:3306", "db.example", "3306"}},
             {"two ports", "a:1:2", true, {"a:1:2", "a:1", "2"}},
             {"bracketed v6", "[::1]:5432", true, {"[::1]:5432", "[::1]", "5432"}},
             {"bare v6", "::1", true, {"::1", ":", "1"}},
             {"empty host", ":80", true, {":80", "", "80"}},
             {"digits then letter", "a:1b", true, {"a:1", "a", "1"}},
             {"later colon without digits", "a:1:b", true, {"a:1", "a", "1"}},
             {"NUL in port tail", std::string("h:1") + '\0' + "2", true, {"h:1", "h", "1"}},
             // glibc's . never matches a NUL byte, so the host starts after it.
             {"NUL in host", std::string("a") + '\0' + "b:1", true, {"b:1", "b", "1"}},
             {"no port", "host:", false, {}},
             {"letter before digits", "host:x1", false, {}},
             {"no colon", "host", false, {}},
             {"empty", "", false, {}},
         });
}

TEST(PatternTest, SearchStopsAtEndOfView) {
  const Pattern link = Pattern::MustCompile(kSocketLink);
  const std::string full = "socket:[123]";
  EXPECT_FALSE(link.Match(std::string_view(full).substr(0, full.size() - 1)));
  const Pattern hostPort = Pattern::MustCompile(kHostPort);
  Groups got;
  ASSERT_TRUE(hostPort.Match(std::string_view("a:123:9").substr(0, 3), &got));
  EXPECT_EQ(got, (Groups{"a:1", "a", "1"}));
}

TEST(PatternTest, MoveTransfersOwnership) {
  Pattern a = Pattern::MustCompile(kSocketLink);
  Pattern b = std::move(a);
  EXPECT_FALSE(a.Match("socket:[1]"));  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(a.Groups(), 0u);
  EXPECT_TRUE(b.Match("socket:[1]"));

  // Assigning over a compiled pattern frees the old one; ASan builds check it.
  Pattern c = Pattern::MustCompile(kHostPort);
  c = std::move(b);
  EXPECT_TRUE(c.Match("socket:[1]"));
  EXPECT_FALSE(c.Match("a:1"));

  Groups got = {"stale"};
  EXPECT_FALSE(Pattern().Match("anything", &got));
  EXPECT_TRUE(got.empty());
}

TEST(PatternDeathTest, BadConstantAborts) { EXPECT_DEATH(Pattern::MustCompile("(\\d"), ""); }

}  // namespace
}  // namespace pattern
