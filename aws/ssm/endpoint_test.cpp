/*
 * Checks region and endpoint lookup with tables of cases, each pairing an environment with the
 * exact URL, region or error text expected. The first two tests pass SharedConfig objects made in
 * the code, while the last two write a config file and load it again for each case, so that
 * AWS_PROFILE picks the profile. Errors are compared as whole strings, so rewording a message in
 * the resolver or the URL parser means changing the tables too.
 */
#include "aws/ssm/endpoint.hpp"

#include <gtest/gtest.h>

#include "aws/testing/test_support.hpp"
#include "core/result/testing/assert_ok.hpp"

namespace aws {
namespace {

using awstest::TestEnv;

// Each case sets one more source aside: both variables, the second variable alone, an empty
// variable, then the profile alone, then nothing. The last case shows that a malformed region is
// already refused here, before any endpoint is built from it.
TEST(AwsResolveRegion, EnvironmentThenProfile) {
  SharedConfig withRegion;
  withRegion.config["region"] = "eu-central-1";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    // Null stands for a config with no settings; the loop puts the empty object in its place.
    const SharedConfig* shared;
    const char* want;
    const char* err;
  } cases[] = {
      {"AWS_REGION first",
       {{"AWS_REGION", "us-west-2"}, {"AWS_DEFAULT_REGION", "x"}},
       &withRegion,
       "us-west-2",
       ""},
      {"then AWS_DEFAULT_REGION",
       {{"AWS_DEFAULT_REGION", "ap-east-1"}},
       &withRegion,
       "ap-east-1",
       ""},
      {"empty variables are unset", {{"AWS_REGION", ""}}, &withRegion, "eu-central-1", ""},
      {"then the profile", {}, &withRegion, "eu-central-1", ""},
      {"none", {}, nullptr, "", "You must specify a region."},
      {"not a region",
       {{"AWS_REGION", "evil.com/x"}},
       nullptr,
       "",
       "Provided region_name 'evil.com/x' doesn't match a supported format."},
  };
  SharedConfig empty;
  for (const auto& c : cases) {
    auto r = ResolveRegion(MapEnv(c.env), c.shared ? *c.shared : empty);
    // Value and error are both checked in each case, so a failure must also leave the value empty
    // and a success must leave the message empty.
    EXPECT_EQ(r.value, c.want) << c.name;
    EXPECT_EQ(r.err.message(), c.err) << c.name;
  }
}

TEST(AwsResolveEndpoint, OverridesThenRegionalDefault) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* service;
    const char* region;
    const char* want;
  } cases[] = {
      {"default", {}, "ssm", "us-east-1", "https://ssm.us-east-1.amazonaws.com/"},
      {"china", {}, "ssm", "cn-north-1", "https://ssm.cn-north-1.amazonaws.com.cn/"},
      {"service override",
       {{"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:4566"}, {"AWS_ENDPOINT_URL", "http://x:1"}},
       "ssm",
       "us-east-1",
       "http://127.0.0.1:4566/"},
      {"general override",
       {{"AWS_ENDPOINT_URL", "http://127.0.0.1:1"}},
       "sts",
       "us-east-1",
       "http://127.0.0.1:1/"},
      {"other service's override",
       {{"AWS_ENDPOINT_URL_STS", "http://127.0.0.1:1"}},
       "ssm",
       "us-east-1",
       "https://ssm.us-east-1.amazonaws.com/"},
      {"ignored",
       {{"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:1"},
        {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}},
       "ssm",
       "eu-west-1",
       "https://ssm.eu-west-1.amazonaws.com/"},
  };
  for (const auto& c : cases) {
    auto r = ResolveEndpoint(MapEnv(c.env), SharedConfig{}, c.service, c.region);
    // A failure here ends the whole test, so the cases after it do not run.
    ASSERT_OK(r.err) << c.name;
    EXPECT_EQ(r.value.String(), c.want) << c.name;
  }
  // Kept out of the table because the loop requires success. The message names the variable, which
  // shows that the source of the setting reaches the parser.
  EXPECT_EQ(ResolveEndpoint(MapEnv({{"AWS_ENDPOINT_URL_SSM", std::string("nonsense")}}),
                            SharedConfig{}, "ssm", "us-east-1")
                .err.message(),
            "invalid URL in AWS_ENDPOINT_URL_SSM: missing scheme");
}

// One file serves all the cases. In "broken", ssm has no entry in the services section and falls
// back to the profile's URL without a scheme, while sts finds the ftp one. In "lost", the section
// carries the profile's name but "services" asks for "elsewhere", so a lookup by profile name
// would wrongly succeed. The upper-case TRUE in "ignoring" must count as true.
TEST(AwsResolveEndpoint, SharedConfigEndpointsInTheSdksOrder) {
  // A profile with its own endpoint_url and a services section for ssm.
  awstest::WriteFile(awstest::ConfigPath(),
                     "[profile dev]\n"
                     "region = us-east-1\n"
                     "endpoint_url = http://127.0.0.1:3\n"
                     "services = local\n"
                     "[services local]\n"
                     "ssm =\n"
                     "  endpoint_url = http://127.0.0.1:4/ssm\n"
                     "[profile ignoring]\n"
                     "endpoint_url = http://127.0.0.1:3\n"
                     "ignore_configured_endpoint_urls = TRUE\n"
                     "[profile broken]\n"
                     "endpoint_url = 127.0.0.1:3\n"
                     "services = bad\n"
                     "[services bad]\n"
                     "sts =\n"
                     "  endpoint_url = ftp://h/\n"
                     "[profile lost]\n"
                     "endpoint_url = http://127.0.0.1:3\n"
                     "services = elsewhere\n"
                     "[services lost]\n"
                     "ssm =\n"
                     "  endpoint_url = http://127.0.0.1:4/ssm\n");
  // The table keeps this string's c_str(), so it must be declared before the cases and outlive
  // them.
  const std::string noSection =
      "the profile is configured to use the services section but the \"elsewhere\" services "
      "configuration does not exist";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* service;
    const char* want;  // or the error
  } cases[] = {
      {"services section for ssm", {{"AWS_PROFILE", "dev"}}, "ssm", "http://127.0.0.1:4/ssm"},
      {"profile endpoint for sts", {{"AWS_PROFILE", "dev"}}, "sts", "http://127.0.0.1:3/"},
      {"general variable beats the file",
       {{"AWS_PROFILE", "dev"}, {"AWS_ENDPOINT_URL", "http://127.0.0.1:2"}},
       "ssm",
       "http://127.0.0.1:2/"},
      {"service variable first",
       {{"AWS_PROFILE", "dev"},
        {"AWS_ENDPOINT_URL", "http://127.0.0.1:2"},
        {"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:1"}},
       "ssm",
       "http://127.0.0.1:1/"},
      {"variable ignores all",
       {{"AWS_PROFILE", "dev"},
        {"AWS_ENDPOINT_URL", "http://127.0.0.1:2"},
        {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}},
       "ssm",
       "https://ssm.us-east-1.amazonaws.com/"},
      {"profile ignores all",
       {{"AWS_PROFILE", "ignoring"}, {"AWS_ENDPOINT_URL", "http://127.0.0.1:2"}},
       "ssm",
       "https://ssm.us-east-1.amazonaws.com/"},
      {"variable false overrides the profile",
       {{"AWS_PROFILE", "ignoring"}, {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "false"}},
       "sts",
       "http://127.0.0.1:3/"},
      {"bad profile endpoint",
       {{"AWS_PROFILE", "broken"}},
       "ssm",
       "invalid URL in endpoint_url of the config profile (broken): missing scheme"},
      {"bad services endpoint",
       {{"AWS_PROFILE", "broken"}},
       "sts",
       "invalid URL in sts.endpoint_url of the services section (bad): scheme must be http or "
       "https"},
      // A services section that does not exist, not even under the profile's
      // own name, is an error where the lookup would read it.
      {"missing services section for ssm", {{"AWS_PROFILE", "lost"}}, "ssm", noSection.c_str()},
      {"missing services section for sts", {{"AWS_PROFILE", "lost"}}, "sts", noSection.c_str()},
      {"service variable before the missing section",
       {{"AWS_PROFILE", "lost"}, {"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:1"}},
       "ssm",
       "http://127.0.0.1:1/"},
      {"general variable before the missing section",
       {{"AWS_PROFILE", "lost"}, {"AWS_ENDPOINT_URL", "http://127.0.0.1:2"}},
       "sts",
       "http://127.0.0.1:2/"},
      {"ignored endpoints never reach the missing section",
       {{"AWS_PROFILE", "lost"}, {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}},
       "ssm",
       "https://ssm.us-east-1.amazonaws.com/"},
  };
  for (const auto& c : cases) {
    const Env& env = TestEnv(c.env);
    auto shared = LoadSharedConfig(env);
    // Loading must succeed even for "broken" and "lost": a bad URL or a missing section is
    // reported only when an endpoint is resolved.
    ASSERT_OK(shared.err) << c.name;
    // The region comes from this argument and not from the profile, which is why "ignoring" and
    // "lost", with no region of their own, still give the us-east-1 default.
    auto r = ResolveEndpoint(env, shared.value, c.service, "us-east-1");
    // Folds both outcomes into one string, so "want" can hold either a URL or a message.
    EXPECT_EQ(r.err ? r.err.message() : r.value.String(), c.want) << c.name;
    auto configured = ConfiguredEndpoint(env, shared.value, c.service);
    // ResolveEndpoint must pass on the error of ConfiguredEndpoint unchanged; on success both
    // messages are empty.
    EXPECT_EQ(configured.err.message(), r.err.message()) << c.name;
    EXPECT_EQ(configured.value.has_value(), !r.err && std::string(c.want).rfind("https://", 0) != 0)
        << c.name;
  }
}

// A URL setting that would split the request line it goes into is refused
// at its first use, naming the setting.
TEST(AwsResolveEndpoint, UrlSettingsWithControlsOrSpacesAreRefused) {
  // The hex escape stops at "[", which is not a hex digit, so the first URL holds a single ESC
  // byte followed by "[0m". The second has a space inside the value, where trimming the ends
  // cannot remove it.
  awstest::WriteFile(awstest::ConfigPath(),
                     "[profile own]\n"
                     "endpoint_url = http://127.0.0.1:3/a\x1b[0m\n"
                     "[profile svc]\n"
                     "services = local\n"
                     "[services local]\n"
                     "ssm =\n"
                     "  endpoint_url = http://127.0.0.1:4/ssm b\n");
  // The messages name the setting but do not repeat its value, so the control bytes are not copied
  // into the error text.
  const std::string refused = ": control characters and spaces are not allowed";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    // An owning string, since the expected texts are joined at run time and a pointer into such a
    // temporary would dangle.
    std::string err;
  } cases[] = {
      {"service variable",
       {{"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:1/\r\nX-Evil: 1"}},
       "invalid URL in AWS_ENDPOINT_URL_SSM" + refused},
      {"general variable",
       {{"AWS_ENDPOINT_URL", "http://127.0.0.1:1/x HTTP/1.0"}},
       "invalid URL in AWS_ENDPOINT_URL" + refused},
      {"profile endpoint",
       {{"AWS_PROFILE", "own"}},
       "invalid URL in endpoint_url of the config profile (own)" + refused},
      {"services section",
       {{"AWS_PROFILE", "svc"}},
       "invalid URL in ssm.endpoint_url of the services section (local)" + refused},
  };
  for (const auto& c : cases) {
    const Env& env = TestEnv(c.env);
    auto shared = LoadSharedConfig(env);
    // The file loads without error although its URLs are unusable; the refusal is expected from
    // ResolveEndpoint below.
    ASSERT_OK(shared.err) << c.name;
    // The four cases cover the four places an endpoint can be configured, and each must fail
    // instead of falling through to the next source or to the regional default.
    EXPECT_EQ(ResolveEndpoint(env, shared.value, "ssm", "us-east-1").err.message(), c.err)
        << c.name;
  }
}

}  // namespace
}  // namespace aws
