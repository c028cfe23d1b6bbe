// The Parameter Store layer of the configuration end to end through the
// real store and client against the local fake Parameter Store.
#include "config/awsps.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "aws/session.hpp"
#include "aws/ssm.hpp"
#include "aws/testing/test_support.hpp"

namespace config {
namespace {

using nlohmann::json;

// Through the real client and session, against fake_ssm.py.
class AwsParameterStoreE2E : public testing::Test {
 protected:
  // Starts a fake server and points the environment at it. Tests that need other keys set them
  // after this call, which overwrites the key pair.
  void Serve(const json& scenario) {
    // Replaces the server of an earlier call, so each case in a loop starts with a new script and
    // an empty request list.
    fake_ = std::make_unique<awstest::FakeServer>("fake_ssm.py", scenario);
    ASSERT_TRUE(fake_->ok());
    // The final 1 means overwrite: a secret changed by one case is put back when the next case
    // calls Serve.
    setenv("AWS_REGION", "us-east-1", 1);
    setenv("AWS_ACCESS_KEY_ID", "AKIDEXAMPLE", 1);
    setenv("AWS_SECRET_ACCESS_KEY", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", 1);
    setenv("AWS_ENDPOINT_URL_SSM", fake_->url().c_str(), 1);
  }

  // A store like the default one but without real sleeps and with a short
  // per-attempt timeout.
  std::unique_ptr<ParameterStore> QuickStore() {
    aws::SessionOptions o;
    // Pauses between attempts return at once, so retry tests cost only the time of the requests.
    o.sleep = [](std::chrono::milliseconds) {};
    // Bounds each attempt. Three attempts against a silent server take about 4.5 seconds in all.
    o.timeout = std::chrono::milliseconds(1500);
    auto s = aws::NewSession(o);
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns one.
    EXPECT_FALSE(s.err) << s.err.message();
    return std::make_unique<aws::SsmParameterStore>(s.value);
  }

  std::unique_ptr<awstest::FakeServer> fake_;
};

TEST_F(AwsParameterStoreE2E, DefaultStoreReadsPagesAndSecureStrings) {
  // Four parameters lie directly under /app/, so a page size of 2 gives two pages. "/app/deeper/x"
  // is a level further down and must not appear.
  Serve({{"page_size", 2},
         {"parameters",
          {{{"Name", "/app/i"}, {"Value", "eth0"}, {"Type", "String"}},
           {{"Name", "/app/f"}, {"Value", "tcp port 80"}},
           {{"Name", "/app/token"}, {"Value", "s3cr3t"}, {"Type", "SecureString"}},
           {{"Name", "/app/deeper/x"}, {"Value", "not listed"}},
           {{"Name", "/app/s"}, {"Value", "96"}},
           {{"Name", "/other/i"}, {"Value", "loses"}},
           {{"Name", "/other/B"}, {"Value", "4"}}}}});
  aws::SsmParameterStore store;
  // One path lacks the trailing slash and the other has it; the request bodies below show both
  // sent with one.
  auto r = readParameterStore(store, "/app,/other/");
  ASSERT_FALSE(r.err) << r.err.message();
  // "i" exists under both paths and keeps the value from /app, the path listed first.
  EXPECT_EQ(r.value.values, (std::map<std::string, std::string>{{"i", "eth0"},
                                                                {"f", "tcp port 80"},
                                                                {"token", "s3cr3t"},
                                                                {"s", "96"},
                                                                {"B", "4"}}));
  // Only the SecureString is marked. "/app/f" carries no type at all and counts as ordinary.
  EXPECT_EQ(r.value.secure, (std::set<std::string>{"token"}));

  auto seen = fake_->requests();
  ASSERT_EQ(seen.size(), 3u);  // two pages of /app/, one of /other/
  for (const auto& s : seen) {
    EXPECT_EQ(s["signature"], "ok");
    EXPECT_EQ(s["target"], "AmazonSSM.GetParametersByPath");
  }
  EXPECT_EQ(seen[0]["raw_body"], R"({"Path":"/app/","WithDecryption":true})");
  // Only the follow-up page carries a token; the first request for /other/ starts again without
  // one.
  EXPECT_EQ(seen[1]["raw_body"], R"({"Path":"/app/","WithDecryption":true,"NextToken":"tok-2"})");
  EXPECT_EQ(seen[2]["raw_body"], R"({"Path":"/other/","WithDecryption":true})");
}

TEST_F(AwsParameterStoreE2E, RepeatedTokenEndsPagingAndSessionTokensAreSigned) {
  // Three pages of one parameter, but the token never changes. The second page brings back the
  // token just used, so reading ends there with "a" and "b", and "c" is never requested. Without
  // that stop the loop would not end.
  Serve({{"page_size", 1},
         {"paging", "repeat-token"},
         {"credentials",
          {{"access_key_id", "ASIATEMP"}, {"secret_access_key", "temp-secret"}, {"session_token", "sess"}}},
         {"parameters",
          {{{"Name", "/p/a"}, {"Value", "1"}}, {{"Name", "/p/b"}, {"Value", "2"}}, {{"Name", "/p/c"}, {"Value", "3"}}}}});
  // Set after Serve, which installs a different pair. These must equal the scenario's credentials
  // for the fake to find the signature good.
  setenv("AWS_ACCESS_KEY_ID", "ASIATEMP", 1);
  setenv("AWS_SECRET_ACCESS_KEY", "temp-secret", 1);
  setenv("AWS_SESSION_TOKEN", "sess", 1);
  auto r = readParameterStore(*QuickStore(), "/p");
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value.values, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  auto seen = fake_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["signature"], "ok");
  EXPECT_EQ(seen[1]["headers"]["x-amz-security-token"], "sess");
}

TEST_F(AwsParameterStoreE2E, ServiceErrorsRetriesAndBadSignatures) {
  // Throttling and denied access both arrive as status 400, yet only throttling is tried again:
  // the error type decides, not the status.
  const json throttle = {{"status", 400},
                         {"json", {{"__type", "ThrottlingException"}, {"message", "Rate exceeded"}}}};
  const json denied = {
      {"status", 400},
      {"json",
       {{"__type", "AccessDeniedException"},
        {"message", "User: arn:aws:iam::123456789012:user/u is not authorized to perform: "
                    "ssm:GetParametersByPath"}}}};
  // The body is not JSON and holds no error type, so the expected message falls back to the status
  // code and its standard phrase.
  const json unavailable = {{"status", 500}, {"body", "<html>Internal error</html>"}};
  struct Case {
    const char* name;
    // Replies given before the server turns to its parameters. Two throttled replies are thus
    // followed by a normal page, three requests in all.
    json script;
    // Null keeps the secret that Serve installed.
    const char* secret;  // the client's secret key
    std::string want;
    // Shows whether a retry took place: 1 for errors that are final, 3 when the attempts are used
    // up.
    std::size_t requests;
  } cases[] = {
      {"throttled then served", {throttle, throttle}, nullptr, "", 3},
      {"access denied", {denied}, nullptr,
       "An error occurred (AccessDeniedException) when calling the GetParametersByPath operation: "
       "User: arn:aws:iam::123456789012:user/u is not authorized to perform: ssm:GetParametersByPath",
       1},
      {"500s until attempts run out", {unavailable, unavailable, unavailable}, nullptr,
       "An error occurred (500) when calling the GetParametersByPath operation: Internal Server Error",
       3},
      {"bad signature", json::array(), "not-the-secret",
       "An error occurred (InvalidSignatureException) when calling the GetParametersByPath "
       "operation: The request signature we calculated does not match the signature you provided. "
       "Check your AWS Secret Access Key and signing method. Consult the service documentation for "
       "details.",
       1},
  };
  for (const auto& c : cases) {
    Serve({{"script", c.script}, {"parameters", {{{"Name", "/x/i"}, {"Value", "lo"}}}}});
    if (c.secret) setenv("AWS_SECRET_ACCESS_KEY", c.secret, 1);
    auto r = readParameterStore(*QuickStore(), "/x");
    // An empty `want` stands for success, since no error gives an empty message.
    EXPECT_EQ(r.err.message(), c.want) << c.name;
    if (c.want.empty()) {
      EXPECT_EQ(r.value.values.at("i"), "lo") << c.name;
    }
    EXPECT_EQ(fake_->requests().size(), c.requests) << c.name;
  }
}

TEST_F(AwsParameterStoreE2E, SlowHugeAndBrokenServersAreBoundedErrors) {
  struct Case {
    const char* name;
    // The retried failures are scripted three times, once per attempt, so that no attempt reaches
    // a normal reply. The huge body is 9 << 20 = 9,437,184 bytes.
    json script;
    // Only the start is compared, because the rest can hold details of the run such as the
    // server's URL.
    std::string want;  // a prefix of the error
  } cases[] = {
      {"silent", {{{"hang", 30}}, {{"hang", 30}}, {{"hang", 30}}},
       "error calling the GetParametersByPath operation: POST "},
      {"huge", {{{"body_bytes", 9 << 20}}},
       "error calling the GetParametersByPath operation: POST "},
      {"hangs up", {{{"close", true}}, {{"close", true}}, {{"close", true}}},
       "error calling the GetParametersByPath operation: POST "},
      {"wrong content type", {{{"status", 200}, {"body", "<html/>"}, {"headers", {{"Content-Type", "text/html"}}}}},
       "GetParametersByPath: unexpected content type \"text/html\" (HTTP 200)"},
      {"empty page", {{{"status", 200}, {"body", ""}}}, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    Serve({{"script", c.script}});
    auto start = std::chrono::steady_clock::now();
    auto r = readParameterStore(*QuickStore(), "/x");
    // Well above the 4.5 seconds that three timed-out attempts need, and below the 30 seconds of a
    // single hang, so waiting out even one hang fails the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    // rfind with position 0 matches only at the start, which makes this a prefix test.
    EXPECT_EQ(r.err.message().rfind(c.want, 0), 0u) << c.name << ": " << r.err.message();
  }
}

TEST_F(AwsParameterStoreE2E, NullEntriesAndMissingPartsOfAPage) {
  // The page mixes a null entry, one without a name and one without a value. The first two are
  // skipped, while "/x/f" is kept with an empty value.
  Serve({{"script",
          {{{"status", 200},
            {"body", R"({"Parameters":[null,{"Value":"no name"},{"Name":"/x/f"},)"
                     R"({"Name":"/x/k","Value":"s3","Type":"SecureString"},{"Name":"/x/t","Value":"1"}]})"}}}}});
  auto r = readParameterStore(*QuickStore(), "/x");
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value.values, (std::map<std::string, std::string>{{"f", ""}, {"k", "s3"}, {"t", "1"}}));
  EXPECT_EQ(r.value.secure, (std::set<std::string>{"k"}));
}

TEST_F(AwsParameterStoreE2E, SessionAndCredentialErrorsReachTheCaller) {
  // The store is made without reading any setting; what is wrong with them
  // is the first call's error, unchanged.
  unsetenv("AWS_REGION");
  aws::SsmParameterStore noRegion;
  EXPECT_EQ(readParameterStore(noRegion, "/x").err.message(), "You must specify a region.");

  setenv("AWS_REGION", "us-east-1", 1);
  awstest::WriteFile(awstest::ConfigPath(), "[default]\nregion\n");
  aws::SsmParameterStore badFile;
  EXPECT_EQ(readParameterStore(badFile, "/x").err.message(),
            "unable to parse AWS file \"" + awstest::ConfigPath() +
                "\": line 2: expected \"[section]\" or \"key = value\"");
  // Emptied so that the last store gets past the file and fails on credentials instead. The region
  // set above is still in place.
  awstest::WriteFile(awstest::ConfigPath(), "");

  // No credentials anywhere: the store is made, the call fails.
  aws::SsmParameterStore made;
  EXPECT_EQ(readParameterStore(made, "/x").err.message(), "Unable to locate credentials");
}

}  // namespace
}  // namespace config
