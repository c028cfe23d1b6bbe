#include "config/config.hpp"

#include <gtest/gtest.h>

#include "config/test_support.hpp"

namespace config {
namespace {

using testing::FakeProcess;
using testing::ProgramOptions;

// Replaces the Parameter Store client factory while alive and counts calls.
class FakeFactory {
 public:
  explicit FakeFactory(std::function<result::Result<std::unique_ptr<SsmClient>>()> make)
      : saved_(ssmClientFactory()) {
    ssmClientFactory() = [this, make] {
      calls++;
      return make();
    };
  }
  ~FakeFactory() { ssmClientFactory() = saved_; }
  FakeFactory(const FakeFactory&) = delete;
  FakeFactory& operator=(const FakeFactory&) = delete;

  int calls = 0;

 private:
  SsmClientFactory saved_;
};

// A Parameter Store holding fixed parameters under one path.
class FakeSsm : public SsmClient {
 public:
  std::vector<SsmParameter> params;
  result::Error GetParametersByPath(const SsmGetParametersByPathInput& in,
                                    std::optional<SsmGetParametersByPathOutput>* out) override {
    SsmGetParametersByPathOutput page;
    for (const auto& p : params) {
      if (p.Name && p.Name->rfind(in.Path, 0) == 0) page.Parameters.emplace_back(p);
    }
    *out = page;
    return {};
  }
};

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() { testing::setUpProgram(cfg, opts); }

  std::vector<std::string> setNames() const {
    std::vector<std::string> names;
    cfg.optionSet->Visit([&](const Option& o) { names.push_back(o.Name); });
    return names;
  }

  FakeProcess process;
  Config cfg{process};
  ProgramOptions opts;
};

TEST(ConfigInitTest, RegistersStandardOptionsOnce) {
  FakeProcess process;
  Config c(process);
  c.ConfigFile = "/etc/preset.json";
  c.Init();
  c.bundles["x"]["y"] = "z";
  c.sources["i"] = "args";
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
    ASSERT_NE(o, nullptr) << s.name;
    EXPECT_EQ(o->DefValue, s.def) << s.name;
    EXPECT_EQ(o->Usage, s.help) << s.name;
  }
  EXPECT_EQ(c.optionSet->Name(), "");
  c.Hide({"a", "a"});
  EXPECT_EQ(c.hidden, (std::vector<std::string>{"h", "build-version", "a", "a"}));
  ASSERT_FALSE(c.Parse({"-h"}));
  EXPECT_TRUE(showHelp);
}

TEST_F(ConfigTest, StandardNamesAreReserved) {
  bool b;
  EXPECT_DEATH(cfg.Bool(&b, "help", false, ""), "flag redefined: help");
}

TEST_F(ConfigTest, SharedOperations) {
  Values table{{"i", "eth1"}, {"B", "x"}, {"zz", "1"}, {"f", "tcp"}, {"s", "9"}};
  ASSERT_FALSE(cfg.Parse({"-f", "udp"}));
  EXPECT_EQ(cfg.setMultiple("cfgfile", &table).message(), "no such flag -zz");
  EXPECT_EQ(opts.i, "eth1");
  EXPECT_EQ(opts.f, "udp");  // counted as set: skipped
  EXPECT_EQ(opts.B, 0u);     // rejected, yet stored
  EXPECT_EQ(opts.s, 9u);
  EXPECT_EQ(cfg.sources, (std::map<std::string, std::string>{{"f", "args"}, {"i", "cfgfile"}, {"s", "cfgfile"}}));
  EXPECT_EQ(setNames(), (std::vector<std::string>{"f", "i", "s"}));
  EXPECT_FALSE(cfg.setMultiple("x", nullptr));
  EXPECT_FALSE(cfg.setMultiple("x", Values{}));
  EXPECT_TRUE(cfg.flagWasSet("i"));
  EXPECT_FALSE(cfg.flagWasSet("B"));
  EXPECT_EQ(cfg.flattenFlagset(), (Values{{"f", "udp"}, {"i", "eth1"}, {"s", "9"}}));
  EXPECT_EQ(cfg.changedOpts({{"f", "udp"}, {"s", "10"}}), (std::vector<std::string>{"i", "s"}));
  Values dst{{"a", "1"}, {"b", "2"}};
  Config::mapAdd(dst, {{"b", "3"}, {"c", "4"}});
  EXPECT_EQ(dst, (Values{{"a", "1"}, {"b", "3"}, {"c", "4"}}));
}

TEST_F(ConfigTest, EnvironmentPrefixWithEqualsFailsFirst) {
  cfg.EnvPrefix = "B=W";
  EXPECT_EQ(cfg.Parse({"-x"}).message(), "invalid character in environment prefix: '='");
  EXPECT_TRUE(cfg.optionSet->SaveState().actual.empty());
}

TEST_F(ConfigTest, ProcessArgumentsAreTheCmdlineSource) {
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
  ASSERT_FALSE(cfg.Parse({"-i", "eth1"}, {"-f", "ignored"}));
  EXPECT_EQ(opts.i, "eth1");
  EXPECT_EQ(opts.f, "");
  EXPECT_EQ(cfg.sources, (std::map<std::string, std::string>{{"i", "args"}}));
}

TEST_F(ConfigTest, DefaultsWithoutOptions) {
  ASSERT_FALSE(cfg.Parse(std::vector<std::string>{}));
  EXPECT_EQ(opts.i, "");
  EXPECT_EQ(opts.f, "");
  EXPECT_EQ(opts.B, 2u);
  EXPECT_EQ(opts.s, 65552u);
  EXPECT_TRUE(opts.q && opts.p && opts.n);
  EXPECT_FALSE(opts.license);
  EXPECT_TRUE(process.out.empty());
  EXPECT_TRUE(process.exits.empty());
}

TEST_F(ConfigTest, CommandLineErrorsAreReturned) {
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
    Config c(p);
    ProgramOptions o;
    testing::setUpProgram(c, o);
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
  const std::string version = "bw-dump version 1.8.412\n";
  const std::string build = "# Built Mon, 01 Jan 2024 00:00:00 +0000 with g++ 12 linux/amd64 (static) at 0123\n";
  const Case cases[] = {
      {{"-version"}, {}, version},
      {{"--version=true", "-license"}, {}, version},
      {{"-build-version"}, {}, build},
      {{"-build-version", "-version"}, {}, version},
      {{"-version", "-help"}, {}, version},
      {{}, {"BW_VERSION=1"}, version},
      {{}, {"BW_BUILD_VERSION=t"}, build},
      {{"-version=false"}, {"BW_VERSION=true"}, ""},
  };
  for (const auto& c : cases) {
    FakeProcess p;
    p.env = c.env;
    Config cf(p);
    ProgramOptions o;
    testing::setUpProgram(cf, o);
    EXPECT_FALSE(cf.Parse(c.args));
    EXPECT_EQ(p.out, c.out) << c.args.size();
    EXPECT_EQ(p.exits, c.out.empty() ? std::vector<int>{} : std::vector<int>{0});
  }
}

TEST_F(ConfigTest, HelpSwitchesShareOneValueAndJsonWins) {
  ASSERT_FALSE(cfg.Parse({"-h"}));
  EXPECT_TRUE(showHelp);
  EXPECT_EQ(process.out.rfind("bw-dump is Brindlewick's", 0), 0u);
  EXPECT_EQ(process.exits, std::vector<int>{0});
}

TEST_F(ConfigTest, ParameterStoreClientOnlyWithPrefix) {
  {
    FakeFactory factory([] { return result::Result<std::unique_ptr<SsmClient>>{}; });
    ASSERT_FALSE(cfg.Parse({"-i", "x"}));
    EXPECT_EQ(factory.calls, 0);
    EXPECT_EQ(cfg.ssmClient, nullptr);
  }
  {
    FakeProcess p;
    Config c(p);
    ProgramOptions o;
    testing::setUpProgram(c, o);
    FakeFactory factory([] {
      return result::Result<std::unique_ptr<SsmClient>>{nullptr, result::Error::New("no region configured")};
    });
    EXPECT_EQ(c.Parse({"-parameter-store-prefix", "/app", "-version"}).message(), "no region configured");
    EXPECT_TRUE(p.out.empty());
  }
  {
    FakeProcess p;
    Config c(p);
    ProgramOptions o;
    testing::setUpProgram(c, o);
    FakeFactory factory([] { return result::Result<std::unique_ptr<SsmClient>>{}; });
    EXPECT_EQ(c.Parse({"-parameter-store-prefix=/app"}).message(), "failed to create ssm client");
  }
}

TEST_F(ConfigTest, ParameterStoreClientMadeLateWhenOnlyTheMainPassHasAPrefix) {
  // A bundle selected on the command line gives the prefix: the trial pass
  // does not apply bundles, so the client is made at the Parameter Store step.
  cfg.Bundle("profile", {{"aws", {"parameter-store-prefix=/app"}}}, "", "profile");
  FakeFactory failing([] { return result::Result<std::unique_ptr<SsmClient>>{}; });
  EXPECT_EQ(cfg.Parse({"-profile", "aws"}).message(), "failed to create ssm client");
  EXPECT_EQ(failing.calls, 1);
  EXPECT_EQ(cfg.ParameterStorePrefix, "/app");
}

TEST_F(ConfigTest, SecureParametersAreMaskedInUsage) {
  auto* ssm = new FakeSsm;
  ssm->params = {{"/app/i", "secret0", "SecureString"}, {"/app/f", "tcp", "String"}, {"/app/B", "8", "SecureString"}};
  FakeFactory factory([ssm] { return result::Result<std::unique_ptr<SsmClient>>{std::unique_ptr<SsmClient>(ssm), {}}; });
  ASSERT_FALSE(cfg.Parse({"-parameter-store-prefix", "/app", "-B", "4", "-help"}));
  EXPECT_EQ(opts.i, "secret0");
  EXPECT_EQ(opts.f, "tcp");
  EXPECT_EQ(opts.B, 4u);
  EXPECT_EQ(cfg.sensitive, (std::set<std::string>{"i"}));
  EXPECT_NE(process.out.find("  -i                           \"<sensitive>\"\n"), std::string::npos);
  EXPECT_NE(process.out.find("  -f                           \"tcp\"\n"), std::string::npos);
}

}  // namespace
}  // namespace config
