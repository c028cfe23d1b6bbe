/*
 * Exercises the text parsers on their own, then the option set through registration, assignment,
 * command lines and saved state. Tables drive the number parser and the command line, and each row
 * puts its text or label into the failure message. The fixture binds options v, n and s to its own
 * members, so a test can read a parsed value directly. The command-line table builds a separate
 * set for each row instead, since values and set marks carry over between parses.
 */
#include "config/optionset.hpp"
#include "core/result/testing/assert_ok.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace config {
namespace {

// Both the largest number that fits and the value returned on overflow, so rows that end in it are
// told apart only by their error.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Matching is exact: mixed case such as "tRUE" and a leading space are refused. A refusal also
// reads as false, so the error is what separates it from a real false.
TEST(OptionValueTest, SwitchAcceptsTwelveSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    auto r = ParseSwitch(t);
    EXPECT_TRUE(r.value) << t;
    EXPECT_OK(r.err) << t;
  }
  for (const char* t : {"0", "f", "F", "FALSE", "false", "False"}) {
    auto r = ParseSwitch(t);
    EXPECT_FALSE(r.value) << t;
    EXPECT_OK(r.err) << t;
  }
  for (const char* t : {"", "yes", "tRUE", "on", " true", "2"}) {
    auto r = ParseSwitch(t);
    EXPECT_FALSE(r.value) << t;
    EXPECT_EQ(r.err.message(), "parse error") << t;
  }
}

TEST(OptionValueTest, UnsignedNumbersWithPrefixesAndUnderscores) {
  struct Case {
    const char* text;
    std::uint64_t value;
    const char* error;  // empty: success
  };
  // Twenty nines overflow before the final x is seen, so that row expects a range error. "08"
  // fails because a leading 0 selects octal, and "0x_" because no digit follows the underscore.
  const Case cases[] = {
      {"0", 0, ""},
      {"65552", 65552, ""},
      {"0x1F", 31, ""},
      {"0X1f", 31, ""},
      {"0b101", 5, ""},
      {"0B1", 1, ""},
      {"0o17", 15, ""},
      {"0O17", 15, ""},
      {"017", 15, ""},
      {"1_000", 1000, ""},
      {"0x_1F", 31, ""},
      {"0b_1", 1, ""},
      {"0_7", 7, ""},
      {"18446744073709551615", kMax, ""},
      {"0xffff_ffff_ffff_ffff", kMax, ""},
      {"18446744073709551616", kMax, "value out of range"},
      {"0x10000000000000000", kMax, "value out of range"},
      {"99999999999999999999x", kMax, "value out of range"},
      {"", 0, "parse error"},
      {"-1", 0, "parse error"},
      {"+1", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"0x_", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0o", 0, "parse error"},
      {"08", 0, "parse error"},
      {"0b2", 0, "parse error"},
      {"12a", 0, "parse error"},
      {"1.5", 0, "parse error"},
  };
  for (const auto& c : cases) {
    auto r = ParseUint64(c.text);
    EXPECT_EQ(r.value, c.value) << c.text;
    EXPECT_EQ(r.err.message(), c.error) << c.text;
    EXPECT_EQ(bool(r.err), *c.error != '\0') << c.text;
  }
}

// Starting from 7 and true makes the overwrite visible: bad text leaves 0, a 1 followed by thirty
// zeros leaves 2^64-1, and the switch drops to false.
TEST(OptionValueTest, FailedSetStillStoresTheParseResult) {
  std::uint64_t n = 7;
  Uint64Value num(&n);
  EXPECT_EQ(num.Set("abc").message(), "parse error");
  EXPECT_EQ(n, 0u);
  n = 7;
  EXPECT_EQ(num.Set("1" + std::string(30, '0')).message(), "value out of range");
  EXPECT_EQ(n, kMax);
  bool b = true;
  SwitchValue sw(&b);
  EXPECT_EQ(sw.Set("nope").message(), "parse error");
  EXPECT_FALSE(b);
  EXPECT_TRUE(sw.isSwitch());
  EXPECT_FALSE(num.isSwitch());
  std::string s = "x";
  TextValue text(&s);
  EXPECT_FALSE(text.Set(""));
  EXPECT_EQ(text.String(), "");
}

// An option set with one option of each kind.
class OptionSetTest : public ::testing::Test {
 protected:
  // The body runs after the members below are initialized, so the addresses point at live objects
  // and registering overwrites their initial values.
  OptionSetTest() : set("prog") {
    set.Bool(&v, "v", false, "a switch");
    set.Uint64(&n, "n", 3, "a number");
    set.String(&s, "s", "dflt", "a text");
  }
  std::vector<std::string> setNames() const {
    std::vector<std::string> names;
    set.Visit([&](const Option& o) { names.push_back(o.Name); });
    return names;
  }

  OptionSet set;
  // Starts opposite to its default, so a test can tell that registration wrote false.
  bool v = true;
  std::uint64_t n = 0;
  std::string s;
};

// DefValue is text captured once, so it stays "3" after the parse changes n to 9, while the live
// text comes from Value.
TEST_F(OptionSetTest, RegistrationFixesDefaultText) {
  EXPECT_FALSE(v);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(set.Lookup("n")->DefValue, "3");
  EXPECT_EQ(set.Lookup("s")->DefValue, "dflt");
  EXPECT_EQ(set.Lookup("v")->Usage, "a switch");
  ASSERT_FALSE(set.Parse({"-n", "9", "-s", "x"}));
  EXPECT_EQ(set.Lookup("n")->DefValue, "3");
  EXPECT_EQ(set.Lookup("n")->Value->String(), "9");
  EXPECT_EQ(set.Lookup("x"), nullptr);
  // With null storage the returned pointer leads into an object the set owns and is valid only
  // while the set lives.
  bool* own = set.Bool(nullptr, "own", true, "held by the set");
  EXPECT_TRUE(*own);
}

// The death test runs the statement in a child process and matches the pattern against its
// standard error, so the abort does not end the test program.
TEST_F(OptionSetTest, DuplicateNameAbortsTheProcess) {
  EXPECT_DEATH(set.Bool(nullptr, "v", true, "again"), "flag redefined: v");
}

TEST_F(OptionSetTest, CommandLineSyntaxAndMessages) {
  // The expected outcome of one parse. The values are checked on failing rows too, where a
  // rejected number shows as 0 or as kMax.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
    bool v;
    std::uint64_t n;
    std::string s;
    std::vector<std::string> positional;
    std::vector<std::string> set;
  };
  // In the quoted-bytes row the control byte and the lone 0xff come back escaped, while the valid
  // UTF-8 pair passes through unchanged.
  const Case cases[] = {
      {"nothing", {}, "", false, 3, "dflt", {}, {}},
      {"bare switch", {"-v"}, "", true, 3, "dflt", {}, {"v"}},
      {"two dashes", {"--v"}, "", true, 3, "dflt", {}, {"v"}},
      {"switch with value", {"-v=false"}, "", false, 3, "dflt", {}, {"v"}},
      {"switch takes no separate value", {"-v", "false"}, "", true, 3, "dflt", {"false"}, {"v"}},
      {"number next argument", {"-n", "5"}, "", false, 5, "dflt", {}, {"n"}},
      {"number after equals", {"--n=0x10"}, "", false, 16, "dflt", {}, {"n"}},
      {"value may begin with a dash", {"-s", "-v"}, "", false, 3, "-v", {}, {"s"}},
      {"empty value after equals", {"-s="}, "", false, 3, "", {}, {"s"}},
      {"value keeps later equals", {"-s=a=b"}, "", false, 3, "a=b", {}, {"s"}},
      {"stops at a positional", {"a", "-v"}, "", false, 3, "dflt", {"a", "-v"}, {}},
      {"stops at a lone dash",
       {"-v", "-", "-n", "1"},
       "",
       true,
       3,
       "dflt",
       {"-", "-n", "1"},
       {"v"}},
      {"double dash consumed", {"--", "-v"}, "", false, 3, "dflt", {"-v"}, {}},
      {"only the first double dash", {"-v", "--", "--"}, "", true, 3, "dflt", {"--"}, {"v"}},
      {"repeated option", {"-s", "a", "-s", "b"}, "", false, 3, "b", {}, {"s"}},
      {"three dashes", {"---v"}, "bad flag syntax: ---v", false, 3, "dflt", {}, {}},
      {"equals first", {"-=v"}, "bad flag syntax: -=v", false, 3, "dflt", {}, {}},
      {"two dashes then equals", {"--=x"}, "bad flag syntax: --=x", false, 3, "dflt", {}, {}},
      {"unknown", {"-x"}, "flag provided but not defined: -x", false, 3, "dflt", {}, {}},
      {"unknown with value",
       {"-x=1"},
       "flag provided but not defined: -x",
       false,
       3,
       "dflt",
       {},
       {}},
      {"unknown help", {"-help"}, "flag provided but not defined: -help", false, 3, "dflt", {}, {}},
      {"bad switch value",
       {"-v=maybe"},
       "invalid boolean value \"maybe\" for -v: parse error",
       false,
       3,
       "dflt",
       {},
       {}},
      {"empty switch value",
       {"-v="},
       "invalid boolean value \"\" for -v: parse error",
       false,
       3,
       "dflt",
       {},
       {}},
      {"missing argument", {"-n"}, "flag needs an argument: -n", false, 3, "dflt", {}, {}},
      {"bad number",
       {"-n", "abc"},
       "invalid value \"abc\" for flag -n: parse error",
       false,
       0,
       "dflt",
       {},
       {}},
      {"number out of range",
       {"-n=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -n: value out of range",
       false,
       kMax,
       "dflt",
       {},
       {}},
      {"quoted bytes in message",
       {"-n", "\x01\xff\xc3\xa9"},
       "invalid value \"\\x01\\xff\xc3\xa9\" for flag -n: parse error",
       false,
       0,
       "dflt",
       {},
       {}},
      {"earlier options stay set",
       {"-s", "x", "-n", "bad", "-v"},
       "invalid value \"bad\" for flag -n: parse error",
       false,
       0,
       "x",
       {},
       {"s"}},
  };
  for (const auto& c : cases) {
    OptionSet fresh("prog");
    bool fv = false;
    std::uint64_t fn = 0;
    std::string fs;
    fresh.Bool(&fv, "v", false, "");
    fresh.Uint64(&fn, "n", 3, "");
    fresh.String(&fs, "s", "dflt", "");
    auto err = fresh.Parse(c.args);
    EXPECT_EQ(err.message(), c.error) << c.name;
    EXPECT_EQ(bool(err), !c.error.empty()) << c.name;
    EXPECT_EQ(fv, c.v) << c.name;
    EXPECT_EQ(fn, c.n) << c.name;
    EXPECT_EQ(fs, c.s) << c.name;
    // After a failure Args holds the unread remainder, which the rows do not list: the last row
    // leaves "-v" over, though its positional list is empty.
    if (c.error.empty()) {
      EXPECT_EQ(fresh.Args(), c.positional) << c.name;
    }
    std::vector<std::string> names;
    fresh.Visit([&](const Option& o) { names.push_back(o.Name); });
    EXPECT_EQ(names, c.set) << c.name;
    // The parsed mark is set before the first argument is read, so failing rows expect it too.
    EXPECT_TRUE(fresh.Parsed()) << c.name;
  }
}

TEST_F(OptionSetTest, SetMarksOptionAndReportsUnknownNames) {
  EXPECT_EQ(set.Set("zz", "1").message(), "no such flag -zz");
  EXPECT_EQ(set.Set("n", "x").message(), "parse error");
  EXPECT_TRUE(setNames().empty());
  EXPECT_FALSE(set.Set("s", "t"));
  EXPECT_FALSE(set.Set("n", "4"));
  // Names come in byte order, not in the order of assignment, which was s and then n.
  EXPECT_EQ(setNames(), (std::vector<std::string>{"n", "s"}));
  EXPECT_TRUE(set.IsSet("s"));
  EXPECT_FALSE(set.IsSet("v"));
  std::vector<std::string> all;
  set.VisitAll([&](const Option& o) { all.push_back(o.Name); });
  EXPECT_EQ(all, (std::vector<std::string>{"n", "s", "v"}));
}

TEST_F(OptionSetTest, StateIsSavedAndPutBackWhole) {
  // SaveState returns a copy, so the parse below cannot change it.
  auto saved = set.SaveState();
  EXPECT_FALSE(saved.parsed);
  ASSERT_FALSE(set.Parse({"-v", "-s", "x", "rest"}));
  EXPECT_EQ(setNames(), (std::vector<std::string>{"s", "v"}));
  set.RestoreState(saved);
  EXPECT_TRUE(setNames().empty());
  EXPECT_FALSE(set.Parsed());
  EXPECT_TRUE(set.Args().empty());
  EXPECT_EQ(s, "x");  // values are not part of the state
}

TEST_F(OptionSetTest, ThousandsOfArgumentsAndLongValues) {
  std::vector<std::string> args;
  for (int k = 0; k < 20000; k++) args.push_back(k % 2 ? "-v" : "--s=" + std::to_string(k));
  std::string big(8 << 20, 'x');
  args.push_back("-s");
  args.push_back(big);
  // No leading dash, so the parse stops here and this one argument is what remains.
  args.push_back(std::string(1 << 20, 'p'));
  ASSERT_FALSE(set.Parse(args));
  EXPECT_EQ(s, big);
  ASSERT_EQ(set.Args().size(), 1u);
  std::vector<std::string> bad(20000, "-v");
  std::string unknown("-");
  unknown.append(1 << 20, 'z');
  bad.push_back(unknown);
  // The message carries the whole name: 32 characters of fixed text plus 2^20, so a long name is
  // not cut short.
  EXPECT_EQ(set.Parse(bad).message().size(),
            std::string("flag provided but not defined: -").size() + (1 << 20));
}

}  // namespace
}  // namespace config
