/*
 * Checks the pattern engine through its public calls: compile a text, match it, then compare the
 * verdict and the captured groups. Two realistic patterns get tables of inputs run by a shared
 * helper, while smaller syntax and refusal tables compile a fresh pattern per row. The remaining
 * tests cover view bounds, moves, long inputs and the abort on a bad constant. Tests share only
 * constants, so they can run in any order.
 */
#include "core/pattern/pattern.hpp"
#include "core/result/testing/assert_ok.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pattern {
namespace {

using Groups = std::vector<std::string>;

// The leading ^ makes the parser mark the program anchored, so Search tries position 0 alone. With
// no $ at the end, bytes after the ] are ignored.
constexpr const char* kSocketLink = R"re(^socket:\[(\d+)\])re";
constexpr const char* kHostPort = R"re((.*):(\d+))re";

// The text is a std::string so that a row can hold NUL bytes; such rows pass an explicit length or
// append '\0', since building from a plain literal would stop at the first NUL.
struct Case {
  const char* name;
  std::string text;
  bool match;
  Groups want;  // the whole match, then each group
};

void ExpectCases(const Pattern& p, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Starts non-empty so that a Match that fails without clearing its output shows up as a
    // leftover entry.
    Groups got = {"stale"};
    EXPECT_EQ(p.Match(c.text, &got), c.match) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
    // The null-output path must give the same verdict as the one that fills groups.
    EXPECT_EQ(p.Match(c.text), c.match) << c.name;
  }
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

// The greedy .* first takes the whole line and then gives bytes back until a colon and a digit
// follow. For "a:1:2" it backs off from 5 bytes to 3, giving "a:1" and "2"; for "a:1:b" the last
// colon has no digit after it, so it backs off further, to "a".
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
             {"NUL in host",
              std::string("a") + '\0' + "b:1",
              true,
              {std::string("a") + '\0' + "b:1", std::string("a") + '\0' + "b", "1"}},
             // . takes no newline, so the host starts after the last one.
             {"newline in host", "a\nb:1", true, {"b:1", "b", "1"}},
             {"no port", "host:", false, {}},
             {"letter before digits", "host:x1", false, {}},
             {"no colon", "host", false, {}},
             {"empty", "", false, {}},
         });
}

// Both views end inside a longer string whose next bytes would change the result: the ] that
// completes the link, and more digits after "a:1". Reading past the view's length would therefore
// be noticed.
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
  // The old host and port program would match this text, so a false result shows that the
  // assignment replaced it.
  EXPECT_FALSE(c.Match("a:1"));

  Groups got = {"stale"};
  EXPECT_FALSE(Pattern().Match("anything", &got));
  EXPECT_TRUE(got.empty());
}

// In "(a+)(a+)" the first group takes all three bytes, leaves none for the second and gives one
// back, hence "aa" and "a". In "a^b" the anchor isn't the first step, so every start is tried, but
// ^ passes only at position 0 and one byte is already consumed.
TEST(PatternTest, OtherSyntax) {
  struct {
    const char* pattern;
    const char* text;
    bool match;
    Groups want;
  } const cases[] = {
      {"a.c", "xabc", true, {"abc"}},
      {"a?b+c*$", "abbbc", true, {"abbbc"}},
      {"a?b+c*$", "abbbcd", false, {}},
      {"^$", "", true, {""}},
      {"x*", "", true, {""}},
      {"[a-c_]+", "--b_a-", true, {"b_a"}},
      {"[^:]+:(\\w+)", "k:v_1 rest", true, {"k:v_1", "v_1"}},
      {"[\\d.]+", "v1.25x", true, {"1.25"}},
      {"[]a]+", "x]a]", true, {"]a]"}},
      {"[a-]+", "-a-", true, {"-a-"}},
      {"\\D\\s\\S\\W", "1a b.", true, {"a b."}},
      {"\\(\\.\\)", "f(.)", true, {"(.)"}},
      {"(a*)(a*)", "aaa", true, {"aaa", "aaa", ""}},
      {"(a+)(a+)", "aaa", true, {"aaa", "aa", "a"}},
      {"((a)b)", "ab", true, {"ab", "ab", "a"}},
      {"a^b", "ab", false, {}},
  };
  for (const auto& c : cases) {
    const auto p = Pattern::Compile(c.pattern);
    ASSERT_OK(p.err) << c.pattern;
    Groups got;
    EXPECT_EQ(p.value.Match(c.text, &got), c.match) << c.pattern << " on " << c.text;
    EXPECT_EQ(got, c.want) << c.pattern << " on " << c.text;
  }
}

// An offset names the last byte the parser consumed, not always the offending one: "a**" reports
// 1, the first star, because the second is only peeked at. Errors found by running out of text
// carry no offset.
TEST(PatternTest, RefusesWhatItDoesNotSupport) {
  struct {
    const char* pattern;
    const char* error;
  } const cases[] = {
      {"(\\d", "pattern (\\d: missing )"},
      {"a)", "pattern a): unmatched ) at offset 1"},
      {"a|b", "pattern a|b: alternation is not supported at offset 1"},
      {"a{2}", "pattern a{2}: counted repetition is not supported at offset 1"},
      {"(ab)*", "pattern (ab)*: quantified groups are not supported at offset 3"},
      {"*a", "pattern *a: quantifier without an item at offset 0"},
      {"a**", "pattern a**: repeated quantifier at offset 1"},
      {"^*", "pattern ^*: quantified anchor at offset 0"},
      {"(?:a)", "pattern (?:a): unsupported group syntax at offset 0"},
      {"\\q", "pattern \\q: unsupported escape at offset 1"},
      {"a\\", "pattern a\\: trailing backslash"},
      {"[a", "pattern [a: missing ]"},
      {"[z-a]", "pattern [z-a]: bad range at offset 3"},
      {"]", "pattern ]: unmatched ] at offset 0"},
  };
  for (const auto& c : cases) {
    const auto p = Pattern::Compile(c.pattern);
    ASSERT_TRUE(p.err) << c.pattern;
    EXPECT_EQ(p.err.message(), c.error);
    // A refused text still yields a Pattern value, an empty one, which must match nothing.
    EXPECT_FALSE(p.value.Match("a"));
  }
}

TEST(PatternTest, LongTextsStayCheap) {
  // Many colons and no digits: every start position fails after scanning
  // the rest of the text.
  const std::string colons(4096, ':');
  // Later starts reuse the failures remembered from the first one, so each position costs a lookup
  // instead of another try at the colon and digits.
  EXPECT_FALSE(Pattern::MustCompile(kHostPort).Match(colons));
  EXPECT_TRUE(Pattern::MustCompile(kHostPort).Match(colons + "1"));
  // One start is tried: \d+ takes all 1048576 digits, then gives them back one at a time, failing
  // at the ] each time. Recursion deepens per pattern step, not per byte, so the long text doesn't
  // grow the stack.
  EXPECT_FALSE(Pattern::MustCompile(kSocketLink).Match("socket:[" + std::string(1 << 20, '1')));
}

// EXPECT_DEATH runs the call in a child process, so the abort doesn't end the test run.
TEST(PatternDeathTest, BadConstantAborts) { EXPECT_DEATH(Pattern::MustCompile("(\\d"), ""); }

}  // namespace
}  // namespace pattern
