/*
 * Exercises bundles first as bare values and then inside a whole Config. The Config tests build a
 * small program with the options "profile" and "extra", feed it arguments, environment entries and
 * JSON files, and check which source's settings end up in the options. The table-driven tests
 * create a fresh Config for each case, so nothing counts as set from the case before.
 */
#include "config/bundle.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/testing/test_support.hpp"
#include "core/testing/tempdir.hpp"

namespace config {
namespace {

using coretest::TempDir;
using fake::FakeParameterStore;
using fake::FakeProcess;
using fake::ProgramOptions;

TEST(BundleValueTest, SelectionAndExpansion) {
  // "a" appears twice to show that the later setting wins, and "none" has an empty list to show
  // that a valid selection can still expand to nothing.
  bundle b({{"full", {"a=1", "b", "c=x=y", "d=", "a=2"}}, {"none", {}}}, "");
  EXPECT_EQ(b.String(), "");
  EXPECT_FALSE(b.get());
  EXPECT_FALSE(b.isSwitch());
  EXPECT_EQ(b.Set("nope").message(), "invalid bundle value nope");
  EXPECT_EQ(b.selected, "");
  ASSERT_FALSE(b.Set("full"));
  EXPECT_EQ(b.String(), "full");
  EXPECT_EQ(*b.get(), (std::map<std::string, std::string>{
                          {"a", "2"}, {"b", "true"}, {"c", "x=y"}, {"d", ""}}));
  // The empty text is not a key of the table, so Set can't clear a selection once it is made.
  EXPECT_EQ(b.Set("").message(), "invalid bundle value ");
  EXPECT_EQ(b.selected, "full");
  ASSERT_FALSE(b.Set("none"));
  EXPECT_FALSE(b.get());
}

// A program with two bundle options besides its own.
class BundleTest : public ::testing::Test {
 protected:
  BundleTest() {
    fake::setUpProgram(cfg, opts);
    // "broken" names an option that doesn't exist and "badvalue" gives a number option a text that
    // isn't one; both can be selected, and fail only when their settings are applied.
    profile = cfg.Bundle("profile",
                         {{"web", {"f=port 80", "i=eth-web", "s=1500"}},
                          {"dns", {"f=port 53", "i=eth-dns"}},
                          {"broken", {"zz=1", "i=eth-broken"}},
                          {"badvalue", {"s=abc"}}},
                         "web", "Capture profile");
    extra = cfg.Bundle("extra", {{"quiet", {"q=false", "license", "B=7"}}}, "", "Extra settings");
  }

  // The process and the store come before the Config because it keeps references to both, and
  // members are destroyed in reverse order.
  FakeProcess process;
  TempDir dir;
  FakeParameterStore store;
  Config cfg{process, store};
  ProgramOptions opts;
  bundle* profile;
  bundle* extra;
};

TEST_F(BundleTest, RegistrationUsesTheInitialSelectionAsDefault) {
  EXPECT_EQ(cfg.Lookup("profile")->DefValue, "web");
  EXPECT_EQ(cfg.Lookup("extra")->DefValue, "");
  // The initial selection alone counts as no selection by any source.
  ASSERT_FALSE(cfg.Parse(std::vector<std::string>{}));
  // The initial "web" bundle would have given "eth-web" if it had been expanded.
  EXPECT_EQ(opts.i, "");
  EXPECT_TRUE(cfg.bundles.at("args").empty());
}

TEST_F(BundleTest, PrecedenceOfBundlesAmongSources) {
  // The file selects a bundle with B=7 and also gives B itself as 3, so the value of B tells which
  // of the two won.
  const std::string file = dir.Write("c.json", R"({"extra":"quiet","B":"3","w":"file"})");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string i, f;
    std::uint64_t s, B;
    bool q, license;
  };
  // The expected values stand in the order i, f, s, B, q, license. Where no source in a case gives
  // an option, the value is the one the program was set up with, such as 65552 for s and 2 for B.
  const Case cases[] = {
      {"command line bundle", {"-profile", "dns"}, {}, "eth-dns", "port 53", 65552, 2, true, false},
      {"explicit option beats its own bundle",
       {"-profile=dns", "-i", "x"},
       {},
       "x",
       "port 53",
       65552,
       2,
       true,
       false},
      {"command line bundle beats environment",
       {"-profile", "web"},
       {"DEMO_I=env"},
       "eth-web",
       "port 80",
       1500,
       2,
       true,
       false},
      {"environment beats its bundle",
       {},
       {"DEMO_PROFILE=dns", "DEMO_I=env"},
       "env",
       "port 53",
       65552,
       2,
       true,
       false},
      {"first source's selection only",
       {"-profile", "dns"},
       {"DEMO_PROFILE=web"},
       "eth-dns",
       "port 53",
       65552,
       2,
       true,
       false},
      {"file's own members beat its bundle",
       {"-config-file", file},
       {},
       "",
       "",
       65552,
       3,
       false,
       true},
      {"environment bundle beats file",
       {"-config-file", file},
       {"DEMO_EXTRA=quiet"},
       "",
       "",
       65552,
       7,
       false,
       true},
      {"bare setting means true", {"-extra", "quiet"}, {}, "", "", 65552, 7, false, true},
  };
  for (const auto& c : cases) {
    FakeProcess p;
    p.env = c.env;
    Config cf(p, store);
    ProgramOptions o;
    fake::setUpProgram(cf, o);
    // Unlike in the fixture, nothing is selected at first, so every bundle setting seen below
    // comes from the case's own sources.
    cf.Bundle("profile",
              {{"web", {"f=port 80", "i=eth-web", "s=1500"}}, {"dns", {"f=port 53", "i=eth-dns"}}},
              "", "");
    cf.Bundle("extra", {{"quiet", {"q=false", "license", "B=7"}}}, "", "");
    EXPECT_EQ(cf.Parse(c.args).message(), "") << c.name;
    EXPECT_EQ(o.i, c.i) << c.name;
    EXPECT_EQ(o.f, c.f) << c.name;
    EXPECT_EQ(o.s, c.s) << c.name;
    EXPECT_EQ(o.B, c.B) << c.name;
    EXPECT_EQ(o.q, c.q) << c.name;
    EXPECT_EQ(o.license, c.license) << c.name;
  }
}

TEST_F(BundleTest, CollectedTablesPerSource) {
  const std::string file = dir.Write("c.json", R"({"extra":"quiet"})");
  process.env = {"DEMO_PROFILE=web", "DEMO_CONFIG_FILE=" + file};
  ASSERT_FALSE(cfg.Parse({"-profile", "dns"}));
  EXPECT_EQ(cfg.bundles.at("args"), (Values{{"f", "port 53"}, {"i", "eth-dns"}}));
  // The environment asks for "web", but "profile" already counts as set from the arguments, so
  // that selection is not applied and adds no settings.
  EXPECT_TRUE(cfg.bundles.at("environ").empty());
  // The file is named only by the environment, so this also shows that the trial pass follows a
  // config-file list from there. The bare "license" has become "true".
  EXPECT_EQ(cfg.bundles.at("cfgfile"), (Values{{"B", "7"}, {"license", "true"}, {"q", "false"}}));
  EXPECT_EQ(cfg.sources.at("i"), "args");
  EXPECT_EQ(cfg.sources.at("q"), "cfgfile");
  EXPECT_EQ(cfg.sources.at("profile"), "args");
  EXPECT_EQ(profile->selected, "dns");
  EXPECT_EQ(opts.B, 7u);
}

TEST_F(BundleTest, Failures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string file;
    std::string error;
  };
  // An unknown bundle in the environment is ignored, yet a known one whose settings fail is
  // reported, because the two go through separate steps. The selection "no such flag" resembles
  // the message for an unknown option, and must still come back as a bundle error.
  const Case cases[] = {
      {"unknown selection on the command line",
       {"-profile", "nope"},
       {},
       "",
       "invalid value \"nope\" for flag -profile: invalid bundle value nope"},
      {"unknown selection in a file", {}, {}, R"({"profile":"nope"})", "invalid bundle value nope"},
      {"unknown selection in a file, worded like an unknown option",
       {},
       {},
       R"({"profile":"no such flag"})",
       "invalid bundle value no such flag"},
      {"unknown selection in the environment", {}, {"DEMO_PROFILE=nope"}, "", ""},
      {"setting naming no option", {"-profile", "broken"}, {}, "", "no such flag -zz"},
      {"setting the option rejects", {}, {"DEMO_PROFILE=badvalue"}, "", "parse error"},
      {"rejected setting from a file's bundle", {}, {}, R"({"profile":"badvalue"})", "parse error"},
  };
  for (const auto& c : cases) {
    FakeProcess p;
    p.env = c.env;
    Config cf(p, store);
    ProgramOptions o;
    fake::setUpProgram(cf, o);
    cf.Bundle("profile", {{"broken", {"zz=1", "i=eth-broken"}}, {"badvalue", {"s=abc"}}}, "", "");
    cf.Bundle("extra", {{"quiet", {"q=false", "license", "B=7"}}}, "", "");
    std::vector<std::string> args = c.args;
    // The file is passed through the argument list, so "config-file" counts as set from the
    // command line in these cases.
    if (!c.file.empty()) {
      args.push_back("-config-file");
      args.push_back(dir.Write("f.json", c.file));
    }
    EXPECT_EQ(cf.Parse(args).message(), c.error) << c.name;
    // The map is walked in name order, so "i" is applied before "zz" fails.
    if (std::string(c.name) == "setting naming no option") {
      EXPECT_EQ(o.i, "eth-broken");  // settings applied before the failing one stay
    }
  }
}

}  // namespace
}  // namespace config
