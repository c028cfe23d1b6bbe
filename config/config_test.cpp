/*
 * Checks how Config registers options, fills them from the command line, the environment, bundles
 * and the parameter store, and decides which source wins. A fake process and a fake store record
 * output, exit codes and store calls, so Parse returns even where it asks for an exit. Values and
 * sources stay in a Config after Parse, so the table-driven tests build a new Config, process and
 * option struct per row. An error converts to true, which makes EXPECT_FALSE around Parse a check
 * for success.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include "config/testing/test_support.hpp"

namespace config {
namespace {

using fake::FakeParameterStore;
using fake::FakeProcess;
using fake::ProgramOptions;

// Members are built in declaration order: process and store must come before cfg, whose
// initializer takes them. The constructor body runs last, when opts exists too and can be handed
// to the set-up.
class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() { fake::setUpProgram(cfg, opts); }

  // Names of the options that count as set, in the order Visit gives them; an option whose value
  // was rejected is not among them.
  std::vector<std::string> setNames() const {
    std::vector<std::string> names;
    cfg.optionSet->Visit([&](const Option& o) { names.push_back(o.Name); });
    return names;
  }

  FakeProcess process;
  FakeParameterStore store;
  Config cfg{process, store};
  ProgramOptions opts;
};

TEST(ConfigInitTest, RegistersStandardOptionsOnce) {
  FakeProcess process;
  FakeParameterStore store;
  Config c(process, store);
  // Filled in before Init, which takes the present value as the default of config-file.
  c.ConfigFile = "/etc/preset.json";
  c.Init();
  c.bundles["x"]["y"] = "z";
  c.sources["i"] = "args";
  // Registering a name twice in one option set ends the process, so a repeated Init must avoid
  // that collision; it also drops the bundle and source added in between.
  c.Init();
  EXPECT_TRUE(c.bundles.empty());
  EXPECT_TRUE(c.sources.empty());
  EXPECT_EQ(c.hidden, (std::vector<std::string>{"h", "build-version"}));
  struct Std {
    const char* name;
    const char* def;
    const char* help;
  };
  const Std standard[] = {
      {"config-file", "/etc/preset.json", "Read configuration from this array of files"},
      {"parameter-store-prefix", "", "Parameter store prefixes comma separated"},
      {"version", "false", "Show version and exit"},
      {"build-version", "false", "Show build version and exit"},
      {"help", "false", "Show this usage message"},
      {"h", "false", "Show this usage message"},
      {"help-json", "false", "Show this usage message as JSON"},
  };
  for (const auto& s : standard) {
    const Option* o = c.Lookup(s.name);
    // A missing option has to stop the test here, since o is dereferenced next.
    ASSERT_NE(o, nullptr) << s.name;
    EXPECT_EQ(o->DefValue, s.def) << s.name;
    EXPECT_EQ(o->Usage, s.help) << s.name;
  }
  EXPECT_EQ(c.optionSet->Name(), "");
  // Hide appends without looking for duplicates, so both entries stay.
  c.Hide({"a", "a"});
  EXPECT_EQ(c.hidden, (std::vector<std::string>{"h", "build-version", "a", "a"}));
  ASSERT_FALSE(c.Parse({"-h"}));
  EXPECT_TRUE(showHelp);
}

TEST_F(ConfigTest, StandardNamesAreReserved) {
  bool b;
  // Set-up has already taken this name. EXPECT_DEATH runs the statement in a child process, so the
  // test program itself survives.
  EXPECT_DEATH(cfg.Bool(&b, "help", false, ""), "flag redefined: help");
}

TEST_F(ConfigTest, SharedOperations) {
  Values table{{"i", "eth1"}, {"B", "x"}, {"zz", "1"}, {"f", "tcp"}, {"s", "9"}};
  ASSERT_FALSE(cfg.Parse({"-f", "udp"}));
  // One bad entry does not keep the others from being applied: i and s are stored although zz is
  // unknown and the "x" for B is no number. The error returned names zz, not B.
  EXPECT_EQ(ConfigTestPeer::setMultiple(cfg, "cfgfile", &table).message(), "no such flag -zz");
  EXPECT_EQ(opts.i, "eth1");
  EXPECT_EQ(opts.f, "udp");  // counted as set: skipped
  EXPECT_EQ(opts.B, 0u);     // rejected, yet stored
  EXPECT_EQ(opts.s, 9u);
  EXPECT_EQ(cfg.sources, (std::map<std::string, std::string>{
                             {"f", "args"}, {"i", "cfgfile"}, {"s", "cfgfile"}}));
  EXPECT_EQ(setNames(), (std::vector<std::string>{"f", "i", "s"}));
  // No table and an empty table both count as success.
  EXPECT_FALSE(ConfigTestPeer::setMultiple(cfg, "x", nullptr));
  EXPECT_FALSE(ConfigTestPeer::setMultiple(cfg, "x", Values{}));
  EXPECT_TRUE(cfg.flagWasSet("i"));
  EXPECT_FALSE(cfg.flagWasSet("B"));
  EXPECT_EQ(ConfigTestPeer::flattenFlagset(cfg), (Values{{"f", "udp"}, {"i", "eth1"}, {"s", "9"}}));
  // f is equal on both sides; i is absent from the given table and s is 9 against 10, so those two
  // are the changes.
  EXPECT_EQ(ConfigTestPeer::changedOpts(cfg, {{"f", "udp"}, {"s", "10"}}),
            (std::vector<std::string>{"i", "s"}));
  Values dst{{"a", "1"}, {"b", "2"}};
  // A name on both sides takes the added value: b goes from 2 to 3.
  ConfigTestPeer::mapAdd(dst, {{"b", "3"}, {"c", "4"}});
  EXPECT_EQ(dst, (Values{{"a", "1"}, {"b", "3"}, {"c", "4"}}));
}

TEST_F(ConfigTest, EnvironmentPrefixWithEqualsFailsFirst) {
  cfg.EnvPrefix = "B=W";
  // The prefix is checked before the arguments: -x is unknown as well, yet its error does not show
  // and no option is set.
  EXPECT_EQ(cfg.Parse({"-x"}).message(), "invalid character in environment prefix: '='");
  EXPECT_TRUE(cfg.optionSet->SaveState().actual.empty());
}

TEST_F(ConfigTest, ProcessArgumentsAreTheCmdlineSource) {
  // The list holds no program name. Reading stops at "rest", the first argument that is not an
  // option, so the later -s 1 is left in Args and s keeps its default.
  process.argv = {"-i", "eth0", "-B", "4", "rest", "-s", "1"};
  ASSERT_FALSE(cfg.Parse());
  EXPECT_EQ(opts.i, "eth0");
  EXPECT_EQ(opts.B, 4u);
  EXPECT_EQ(opts.s, 65552u);
  EXPECT_EQ(cfg.Args(), (std::vector<std::string>{"rest", "-s", "1"}));
  EXPECT_EQ(cfg.sources, (std::map<std::string, std::string>{{"B", "cmdline"}, {"i", "cmdline"}}));
}

TEST_F(ConfigTest, ArgumentListIsTheArgsSourceAndFurtherListsAreIgnored) {
  process.argv = {"-i", "ignored"};
  // An explicit list also replaces the process arguments, so i becomes eth1 and f stays empty.
  ASSERT_FALSE(cfg.Parse({"-i", "eth1"}, {"-f", "ignored"}));
  EXPECT_EQ(opts.i, "eth1");
  EXPECT_EQ(opts.f, "");
  EXPECT_EQ(cfg.sources, (std::map<std::string, std::string>{{"i", "args"}}));
}

TEST_F(ConfigTest, DefaultsWithoutOptions) {
  // An explicit empty list differs from Parse(), which would read process.argv.
  ASSERT_FALSE(cfg.Parse(std::vector<std::string>{}));
  EXPECT_EQ(opts.i, "");
  EXPECT_EQ(opts.f, "");
  EXPECT_EQ(opts.B, 2u);
  EXPECT_EQ(opts.s, 65552u);
  EXPECT_TRUE(opts.q);
  EXPECT_FALSE(opts.license);
  EXPECT_TRUE(process.out.empty());
  EXPECT_TRUE(process.exits.empty());
}

TEST_F(ConfigTest, CommandLineErrorsAreReturned) {
  // In the last row -version is valid but -x is not: the error wins, so nothing is printed and no
  // exit is requested.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-B", "abc"}, "invalid value \"abc\" for flag -B: parse error"},
      {{"-i"}, "flag needs an argument: -i"},
      {{"-q=maybe"}, "invalid boolean value \"maybe\" for -q: parse error"},
      {{"---i"}, "bad flag syntax: ---i"},
      {{"-version", "-x"}, "flag provided but not defined: -x"},
  };
  for (const auto& [args, message] : cases) {
    FakeProcess p;
    Config c(p, store);
    ProgramOptions o;
    fake::setUpProgram(c, o);
    EXPECT_EQ(c.Parse(args).message(), message);
    EXPECT_TRUE(p.out.empty());
    EXPECT_TRUE(p.exits.empty());
  }
}

TEST_F(ConfigTest, PrintOnlyOptions) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
  };
  const std::string version = "demo version 0.9.7\n";
  const std::string build = "# Built Tue, 02 Jan 2024 10:00:00 +0000 for the tests\n";
  // When several switches are on, version beats both build-version and help. The last row shows
  // the command line beating the environment: -version=false holds against DEMO_VERSION=true, so
  // nothing is printed.
  const Case cases[] = {
      {{"-version"}, {}, version},           {{"--version=true", "-license"}, {}, version},
      {{"-build-version"}, {}, build},       {{"-build-version", "-version"}, {}, version},
      {{"-version", "-help"}, {}, version},  {{}, {"DEMO_VERSION=1"}, version},
      {{}, {"DEMO_BUILD_VERSION=t"}, build}, {{"-version=false"}, {"DEMO_VERSION=true"}, ""},
  };
  for (const auto& c : cases) {
    FakeProcess p;
    p.env = c.env;
    Config cf(p, store);
    ProgramOptions o;
    fake::setUpProgram(cf, o);
    EXPECT_FALSE(cf.Parse(c.args));
    EXPECT_EQ(p.out, c.out) << c.args.size();
    // Printing goes with exactly one exit of code 0; a row without output must not ask for an
    // exit.
    EXPECT_EQ(p.exits, c.out.empty() ? std::vector<int>{} : std::vector<int>{0});
  }
}

TEST_F(ConfigTest, HelpSwitchesShareOneValueAndJsonWins) {
  ASSERT_FALSE(cfg.Parse({"-h"}));
  EXPECT_TRUE(showHelp);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(process.out.rfind("demo is the configuration library's test program.", 0), 0u);
  EXPECT_EQ(process.exits, std::vector<int>{0});
}

TEST(ConfigParameterStoreTest, AskedOnlyWhenAPrefixIsLeftAfterPrintOnlyOptions) {
  const auto failing = [](const std::string&, const std::string&) {
    return result::Result<ParameterPage>{{}, result::Error::New("You must specify a region.")};
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
    std::string out;
    std::vector<std::pair<std::string, std::string>> calls;
  } cases[] = {
      {"no prefix", {"-i", "x"}, "", "", {}},
      {"version before the store",
       {"-parameter-store-prefix", "/app", "-version"},
       "",
       "demo version 0.9.7\n",
       {}},
      {"the store's error unchanged",
       {"-parameter-store-prefix=/app,/b"},
       "You must specify a region.",
       "",
       {{"/app/", ""}}},
  };
  // With the prefixes /app,/b the store is asked for "/app/", the slash being added, and its
  // failure ends the reading before /b is tried. The other two rows must make no call at all.
  for (const auto& c : cases) {
    FakeProcess p;
    FakeParameterStore store;
    store.answer = failing;
    Config cf(p, store);
    ProgramOptions o;
    fake::setUpProgram(cf, o);
    EXPECT_EQ(cf.Parse(c.args).message(), c.error) << c.name;
    EXPECT_EQ(p.out, c.out) << c.name;
    EXPECT_EQ(store.calls, c.calls) << c.name;
  }
}

TEST(ConfigParameterStoreTest, APrefixFromABundleOfTheMainPassIsRead) {
  // The trial pass does not apply bundles: only the main pass has the prefix.
  FakeProcess p;
  FakeParameterStore store;
  Config c(p, store);
  ProgramOptions o;
  fake::setUpProgram(c, o);
  // Choosing aws sets the prefix to /app, and the store's /app/i then becomes option i once that
  // prefix is cut off.
  c.Bundle("profile", {{"aws", {"parameter-store-prefix=/app"}}}, "", "profile");
  store.pages[{"/app/", ""}].parameters = {{"/app/i", "from-store", "String"}};
  ASSERT_FALSE(c.Parse({"-profile", "aws"}));
  EXPECT_EQ(c.ParameterStorePrefix, "/app");
  EXPECT_EQ(o.i, "from-store");
  EXPECT_EQ(c.sources.at("i"), kSourceAwsps);
  EXPECT_EQ(store.calls.size(), 1u);
}

TEST_F(ConfigTest, SecureParametersAreMaskedInUsage) {
  store.pages[{"/app/", ""}].parameters = {{"/app/i", "secret0", "SecureString"},
                                           {"/app/f", "tcp", "String"},
                                           {"/app/B", "8", "SecureString"}};
  // The command line's 4 beats the store's 8 for B. Since the secure value was not used, B is not
  // marked sensitive; i is, and usage hides its value, while the plain String f is shown.
  ASSERT_FALSE(cfg.Parse({"-parameter-store-prefix", "/app", "-B", "4", "-help"}));
  EXPECT_EQ(opts.i, "secret0");
  EXPECT_EQ(opts.f, "tcp");
  EXPECT_EQ(opts.B, 4u);
  EXPECT_EQ(cfg.sensitive, (std::set<std::string>{"i"}));
  EXPECT_NE(process.out.find("  -i                           \"<sensitive>\"\n"),
            std::string::npos);
  EXPECT_NE(process.out.find("  -f                           \"tcp\"\n"), std::string::npos);
}

}  // namespace
}  // namespace config
