// The Parameter Store layer of the configuration end to end through the
// real store and client against the local fake Parameter Store.
#include "config/awsps.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "aws/ssm/session.hpp"
#include "aws/ssm/ssm.hpp"
#include "aws/testing/fakes.hpp"
#include "aws/testing/test_support.hpp"
#include "core/result/testing/assert_ok.hpp"

namespace config {
namespace {

using nlohmann::json;

// Through the real client and session, against fake_ssm.py.
class AwsParameterStoreE2E : public testing::Test {
 protected:
  // Starts a fake server for the scenario and points the process environment at it. A test may
  // call it once per case: the new server replaces the old one, so requests are counted per case,
  // and the region and key variables are put back to their usual values. Variables set by a test
  // itself, such as AWS_ENDPOINT_URL, are not reset here, so a case that changes settings must do
  // so after this call.
  void Serve(const json& scenario) {
    fake_ = std::make_unique<awstest::FakeServer>("fake_ssm.py", scenario);
    // A fatal assertion in a helper returns from the helper only; the calling test goes on.
    ASSERT_TRUE(fake_->ok());
    setenv("AWS_REGION", "us-east-1", 1);
    setenv("AWS_ACCESS_KEY_ID", "AKIDEXAMPLE", 1);
    setenv("AWS_SECRET_ACCESS_KEY", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", 1);
    setenv("AWS_ENDPOINT_URL_SSM", fake_->url().c_str(), 1);
  }

  // A store like the default one but without real sleeps and with a short
  // per-attempt timeout.
  std::unique_ptr<ParameterStore> QuickStore() {
    // The environment stays the real one, so what a test does with setenv and unsetenv reaches the
    // session. Of the seams only the sleeper is replaced, which makes the waits between retries
    // cost no time.
    const aws::Seams& real = aws::RealSeams();
    aws::SessionOptions o{aws::Seams{real.env, aws::fake::NoSleep(), real.jitter, real.http}};
    o.timeout = std::chrono::milliseconds(1500);
    auto s = aws::NewSession(o);
    // EXPECT and not ASSERT, because a fatal assertion can be used only in a function that returns
    // void.
    EXPECT_OK(s.err);
    return std::make_unique<aws::SsmParameterStore>(s.value);
  }

  // A session as the process's store has it: on the real seams.
  static std::shared_ptr<aws::Session> RealSession() {
    return aws::NewSession(aws::SessionOptions{aws::RealSeams()}).value;
  }

  // Owns the current server. On reassignment the new server is constructed before the old one is
  // destroyed.
  std::unique_ptr<awstest::FakeServer> fake_;
};

// Two paths are read through one store. With two parameters to a page, the four direct children of
// /app/ take two requests, and the single one of /other/ takes a third. The first path is given
// without its final slash, yet the requests must show it with one.
TEST_F(AwsParameterStoreE2E, DefaultStoreReadsPagesAndSecureStrings) {
  Serve({{"page_size", 2},
         {"parameters",
          {{{"Name", "/app/i"}, {"Value", "eth0"}, {"Type", "String"}},
           {{"Name", "/app/f"}, {"Value", "tcp port 80"}},
           {{"Name", "/app/token"}, {"Value", "s3cr3t"}, {"Type", "SecureString"}},
           {{"Name", "/app/deeper/x"}, {"Value", "not listed"}},
           {{"Name", "/app/s"}, {"Value", "96"}},
           {{"Name", "/other/i"}, {"Value", "loses"}},
           {{"Name", "/other/B"}, {"Value", "4"}}}}});
  aws::SsmParameterStore store(RealSession());
  auto r = readParameterStore(store, "/app,/other/");
  ASSERT_OK(r.err);
  // The key i exists under both paths, and the path listed first wins, so it is "eth0".
  // /app/deeper/x is not a direct child of /app/ and must stay out.
  EXPECT_EQ(
      r.value.values,
      (std::map<std::string, std::string>{
          {"i", "eth0"}, {"f", "tcp port 80"}, {"token", "s3cr3t"}, {"s", "96"}, {"B", "4"}}));
  // The token parameter is the one typed SecureString, so it alone is reported as secure.
  EXPECT_EQ(r.value.secure, (std::set<std::string>{"token"}));

  auto seen = fake_->requests();
  ASSERT_EQ(seen.size(), 3u);  // two pages of /app/, one of /other/
  for (const auto& s : seen) {
    EXPECT_EQ(s["signature"], "ok");
    EXPECT_EQ(s["target"], "AmazonSSM.GetParametersByPath");
  }
  // The bodies are compared as raw text, which fixes the order of the fields too. The second
  // request carries the token of the first page, and the third starts without one because it
  // begins a new path.
  EXPECT_EQ(seen[0]["raw_body"], R"({"Path":"/app/","WithDecryption":true})");
  EXPECT_EQ(seen[1]["raw_body"], R"({"Path":"/app/","WithDecryption":true,"NextToken":"tok-2"})");
  EXPECT_EQ(seen[2]["raw_body"], R"({"Path":"/other/","WithDecryption":true})");
}

// The scenario makes the server repeat its paging token. The client has to stop when it is handed
// a token it has just used, or it would loop for ever: the first page gives a, the second gives b,
// and c is never asked for. That makes two requests and two values.
TEST_F(AwsParameterStoreE2E, RepeatedTokenEndsPagingAndSessionTokensAreSigned) {
  Serve({{"page_size", 1},
         {"paging", "repeat-token"},
         {"credentials",
          {{"access_key_id", "ASIATEMP"},
           {"secret_access_key", "temp-secret"},
           {"session_token", "sess"}}},
         {"parameters",
          {{{"Name", "/p/a"}, {"Value", "1"}},
           {{"Name", "/p/b"}, {"Value", "2"}},
           {{"Name", "/p/c"}, {"Value", "3"}}}}});
  // These replace the keys that Serve has just set, so they must come after it. They match the
  // credentials in the scenario, against which the fake checks signatures.
  setenv("AWS_ACCESS_KEY_ID", "ASIATEMP", 1);
  setenv("AWS_SECRET_ACCESS_KEY", "temp-secret", 1);
  setenv("AWS_SESSION_TOKEN", "sess", 1);
  auto r = readParameterStore(*QuickStore(), "/p");
  ASSERT_OK(r.err);
  EXPECT_EQ(r.value.values, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  auto seen = fake_->requests();
  ASSERT_EQ(seen.size(), 2u);
  // The second request is the one examined, to show that follow-up pages carry the session token
  // as well.
  EXPECT_EQ(seen[1]["signature"], "ok");
  EXPECT_EQ(seen[1]["headers"]["x-amz-security-token"], "sess");
}

TEST_F(AwsParameterStoreE2E, ServiceErrorsRetriesAndBadSignatures) {
  const json throttle = {
      {"status", 400}, {"json", {{"__type", "ThrottlingException"}, {"message", "Rate exceeded"}}}};
  const json denied = {{"status", 400},
                       {"json",
                        {{"__type", "AccessDeniedException"},
                         {"message",
                          "User: arn:aws:iam::123456789012:user/u is not authorized to perform: "
                          "ssm:GetParametersByPath"}}}};
  // The body is HTML and has no error code to read, so the expected message is built from the
  // status: 500 as the code and "Internal Server Error" as the text.
  const json unavailable = {{"status", 500}, {"body", "<html>Internal error</html>"}};
  // A script with one reply is written as json::array({denied}), because nlohmann::json may take a
  // single value in braces as a copy of that value and not as an array of one.
  struct Case {
    const char* name;
    json script;
    const char* secret;  // the client's secret key
    std::string want;
    // Counts the first attempt too: two throttled replies and then a good one make 3.
    std::size_t requests;
  } cases[] = {
      {"throttled then served", {throttle, throttle}, nullptr, "", 3},
      {"access denied",
       json::array({denied}),
       nullptr,
       "An error occurred (AccessDeniedException) when calling the GetParametersByPath operation: "
       "User: arn:aws:iam::123456789012:user/u is not authorized to perform: "
       "ssm:GetParametersByPath",
       1},
      {"500s until attempts run out",
       {unavailable, unavailable, unavailable},
       nullptr,
       "An error occurred (500) when calling the GetParametersByPath operation: Internal Server "
       "Error",
       3},
      {"bad signature", json::array(), "not-the-secret",
       "An error occurred (InvalidSignatureException) when calling the GetParametersByPath "
       "operation: The request signature we calculated does not match the signature you provided. "
       "Check your AWS Secret Access Key and signing method. Consult the service documentation for "
       "details.",
       1},
  };
  // Scripted replies come before the real answer. Two throttles leave the third attempt to
  // succeed, while three 500s use up the default of three attempts. Access denied and a bad
  // signature are not retried, so each stops after one request.
  for (const auto& c : cases) {
    Serve({{"script", c.script}, {"parameters", {{{"Name", "/x/i"}, {"Value", "lo"}}}}});
    // Only the client's secret changes; the scenario is already with the server, so the two no
    // longer agree.
    if (c.secret) setenv("AWS_SECRET_ACCESS_KEY", c.secret, 1);
    auto r = readParameterStore(*QuickStore(), "/x");
    EXPECT_EQ(r.err.message(), c.want) << c.name;
    if (c.want.empty()) {
      EXPECT_EQ(r.value.values.at("i"), "lo") << c.name;
    }
    // The count is checked apart from the message, because an error retried needlessly would end
    // in the same text.
    EXPECT_EQ(fake_->requests().size(), c.requests) << c.name;
  }
}

// Whatever the server does, the call has to end with an error and within a bounded time. The cases
// are a server that never answers, a body of 9 MiB (9 << 20 bytes), a connection closed without a
// reply, a reply of the wrong content type and an empty page.
TEST_F(AwsParameterStoreE2E, SlowHugeAndBrokenServersAreBoundedErrors) {
  struct Case {
    const char* name;
    json script;
    std::string want;  // a prefix of the error
  } cases[] = {
      {"silent",
       {{{"hang", 30}}, {{"hang", 30}}, {{"hang", 30}}},
       "error calling the GetParametersByPath operation: POST "},
      {"huge",
       {{{"body_bytes", 9 << 20}}},
       "error calling the GetParametersByPath operation: POST "},
      {"hangs up",
       {{{"close", true}}, {{"close", true}}, {{"close", true}}},
       "error calling the GetParametersByPath operation: POST "},
      {"wrong content type",
       {{{"status", 200}, {"body", "<html/>"}, {"headers", {{"Content-Type", "text/html"}}}}},
       "GetParametersByPath: unexpected content type \"text/html\" (HTTP 200)"},
      {"empty page", {{{"status", 200}, {"body", ""}}}, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    Serve({{"script", c.script}});
    // Three silent attempts at 1.5 seconds each take about 4.5 seconds, as the waits between them
    // are faked. The limit of 20 leaves room for a slow machine and still catches a timeout that
    // does not work.
    auto start = std::chrono::steady_clock::now();
    auto r = readParameterStore(*QuickStore(), "/x");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    // rfind with position 0 finds the text only at the start, which makes this a prefix test. The
    // rest of a transport error is left open because it can vary from run to run.
    EXPECT_EQ(r.err.message().rfind(c.want, 0), 0u) << c.name << ": " << r.err.message();
  }
}

// The page is scripted by hand to hold entries that a normal scenario would not produce.
TEST_F(AwsParameterStoreE2E, NullEntriesAndMissingPartsOfAPage) {
  Serve(
      {{"script",
        {{{"status", 200},
          {"body",
           R"({"Parameters":[null,{"Value":"no name"},{"Name":"/x/f"},)"
           R"({"Name":"/x/k","Value":"s3","Type":"SecureString"},{"Name":"/x/t","Value":"1"}]})"}}}}});
  auto r = readParameterStore(*QuickStore(), "/x");
  ASSERT_OK(r.err);
  // The null entry and the one without a name are skipped. /x/f has a name but no value and is
  // kept with an empty one, so a missing value does not drop the parameter.
  EXPECT_EQ(r.value.values,
            (std::map<std::string, std::string>{{"f", ""}, {"k", "s3"}, {"t", "1"}}));
  EXPECT_EQ(r.value.secure, (std::set<std::string>{"k"}));
}

// Follows credentials from the shared files to a signed Parameter Store call. One fake plays both
// services: it grants a role only to the right source credentials, and then expects the granted
// ones on the final request. A mistake anywhere in the chain therefore shows up as an error or as
// a wrong signer.
TEST_F(AwsParameterStoreE2E, AssumedRolesAndCredentialProcesses) {
  // The same secret that Serve puts into the environment, here for the [base] profile.
  const std::string kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  const json base = {{"access_key_id", "AKIDEXAMPLE"}, {"secret_access_key", kSecret}};
  const json mid = {{"access_key_id", "ASIAMID"},
                    {"secret_access_key", "mid-secret"},
                    {"session_token", "mid-token"}};
  const json role = {{"access_key_id", "ASIAROLE"},
                     {"secret_access_key", "role/secret+"},
                     {"session_token", "role-token"}};
  const json proc = {{"access_key_id", "AKPROC"}, {"secret_access_key", "proc-secret"}};
  const std::string process = awstest::Home() + "/creds.sh";
  awstest::WriteFile(process, "#!/bin/sh\necho '{\"Version\": 1, \"AccessKeyId\": \"" +
                                  std::string(proc["access_key_id"]) +
                                  "\", \"SecretAccessKey\": \"" +
                                  std::string(proc["secret_access_key"]) + "\"}'\n");
  // The script is run as a program, so it needs the execute bit; 0700 gives it to the owner alone.
  chmod(process.c_str(), 0700);
  // The default profile holds no keys itself. Its source_profile names base, which is found in the
  // credentials file and not in the config file.
  const std::string roleProfile =
      "[default]\nrole_arn = arn:aws:iam::123456789012:role/reader\nsource_profile = base\n";
  const std::string baseKeys =
      "[base]\naws_access_key_id = AKIDEXAMPLE\naws_secret_access_key = " + kSecret + "\n";
  // For each role, source holds the credentials that must sign the AssumeRole call and grants
  // holds what the call returns. The credentials that must sign the Parameter Store request are in
  // ssmCredentials, and stsScript lists replies to give before a role is granted. In the chain,
  // base obtains mid, mid obtains role, and role signs the last request.
  struct Case {
    const char* name;
    std::string config;
    std::string credentials;
    json roles;
    json ssmCredentials;
    json stsScript;
    std::vector<std::string> stsSigners;  // access keys of the AssumeRole calls
    std::string err;
  } cases[] = {
      {"a role from a source profile",
       roleProfile,
       baseKeys,
       {{"arn:aws:iam::123456789012:role/reader", {{"source", base}, {"grants", role}}}},
       role,
       json::array(),
       {"AKIDEXAMPLE"},
       ""},
      {"a chain of roles",
       "[default]\nrole_arn = arn:aws:iam::123456789012:role/reader\nsource_profile = mid\n"
       "[profile mid]\nrole_arn = arn:aws:iam::123456789012:role/mid\nsource_profile = base\n",
       baseKeys,
       {{"arn:aws:iam::123456789012:role/mid", {{"source", base}, {"grants", mid}}},
        {"arn:aws:iam::123456789012:role/reader", {{"source", mid}, {"grants", role}}}},
       role,
       json::array(),
       {"AKIDEXAMPLE", "ASIAMID"},
       ""},
      {"a role from a credential process",
       "[default]\nrole_arn = arn:aws:iam::123456789012:role/reader\nsource_profile = tool\n"
       "[profile tool]\ncredential_process = " +
           process + "\n",
       "",
       {{"arn:aws:iam::123456789012:role/reader", {{"source", proc}, {"grants", role}}}},
       role,
       json::array(),
       {"AKPROC"},
       ""},
      {"a credential process",
       "[default]\ncredential_process = " + process + "\n",
       "",
       json::object(),
       proc,
       json::array(),
       {},
       ""},
      {"throttled once",
       roleProfile,
       baseKeys,
       {{"arn:aws:iam::123456789012:role/reader", {{"source", base}, {"grants", role}}}},
       role,
       {{{"code", "Throttling"}, {"message", "Rate exceeded"}}},
       {"AKIDEXAMPLE", "AKIDEXAMPLE"},
       ""},
      {"access denied",
       roleProfile,
       baseKeys,
       {{"arn:aws:iam::123456789012:role/reader", {{"source", base}, {"grants", role}}}},
       role,
       {{{"status", 403},
         {"code", "AccessDenied"},
         {"message",
          "User: arn:aws:iam::123456789012:user/u is not authorized to perform: sts:AssumeRole"}}},
       {"AKIDEXAMPLE"},
       "An error occurred (AccessDenied) when calling the AssumeRole operation: User: "
       "arn:aws:iam::123456789012:user/u is not authorized to perform: sts:AssumeRole"},
      {"a wrong source secret",
       roleProfile,
       "[base]\naws_access_key_id = AKIDEXAMPLE\naws_secret_access_key = not-it\n",
       {{"arn:aws:iam::123456789012:role/reader", {{"source", base}, {"grants", role}}}},
       role,
       json::array(),
       {"AKIDEXAMPLE"},
       "An error occurred (SignatureDoesNotMatch) when calling the AssumeRole operation: The "
       "request "
       "signature we calculated does not match the signature you provided."},
  };
  for (const auto& c : cases) {
    Serve({{"credentials", c.ssmCredentials},
           {"roles", c.roles},
           {"sts_script", c.stsScript},
           {"parameters", {{{"Name", "/x/i"}, {"Value", "lo"}}}}});
    // Serve has just set these, and keys in the environment would be used in place of the profile
    // under test.
    unsetenv("AWS_ACCESS_KEY_ID");
    unsetenv("AWS_SECRET_ACCESS_KEY");
    // Both endpoints lead to the same server, so a single request log holds the calls to both
    // services in order.
    setenv("AWS_ENDPOINT_URL_STS", fake_->url().c_str(), 1);
    awstest::WriteFile(awstest::ConfigPath(), c.config);
    awstest::WriteFile(awstest::CredentialsPath(), c.credentials);
    auto r = readParameterStore(*QuickStore(), "/x");
    EXPECT_EQ(r.err.message(), c.err) << c.name;
    if (c.err.empty()) {
      EXPECT_EQ(r.value.values, (std::map<std::string, std::string>{{"i", "lo"}})) << c.name;
    }
    std::vector<std::string> signers;
    for (const auto& seen : fake_->requests()) {
      // AssumeRole calls are sorted out by their target. Their signature verdict is not checked
      // here, because the case with a wrong source secret is meant to fail on it; any other
      // request must be signed correctly.
      if (seen["target"] != "sts:AssumeRole") {
        EXPECT_EQ(seen["signature"], "ok") << c.name;
        continue;
      }
      std::string auth = seen["headers"]["authorization"];
      // Skips the 11 characters of "Credential=" and reads up to the next slash, so
      // "Credential=ASIAMID/..." gives "ASIAMID".
      auto b = auth.find("Credential=") + 11;
      signers.push_back(auth.substr(b, auth.find('/', b) - b));
      EXPECT_EQ(seen["body"]["Version"], "2011-06-15") << c.name;
      EXPECT_EQ(seen["body"]["DurationSeconds"], "3600") << c.name;
      // Only the start of the session name is compared; the rest is left open.
      EXPECT_EQ(std::string(seen["body"]["RoleSessionName"]).rfind("bw-dump-", 0), 0u) << c.name;
    }
    // The order counts: in the chain the base key must sign first and the key of the middle role
    // second. A throttled call lists the same key twice, once for each attempt.
    EXPECT_EQ(signers, c.stsSigners) << c.name;
  }
}

// A credential process's Expiration may carry any offset from UTC; one that
// has passed already has the process run once more, and a second such
// answer is the caller's error, before any request.
TEST_F(AwsParameterStoreE2E, CredentialProcessExpirations) {
  // With its offset of two hours this is midnight UTC at the start of 2099. The compact form in
  // the second case, 19:00 at -0500 on the day before, is the same instant.
  const std::string future = "2099-01-01T02:00:00+02:00";
  // Ends at "now " because the current time follows. Both answers of the last case mean 05:00 UTC,
  // one as 00:00 at -0500 and the other as 07:00 at +02:00, so the message must show the time
  // converted to UTC.
  const std::string expired =
      "the process credentials had expired when they were fetched, also when fetched once more "
      "(expiration 2020-01-01T05:00:00Z, now ";
  struct Case {
    const char* name;
    std::string first;  // the first run's Expiration
    std::string later;  // every later run's
    std::string err;    // the start of the error, "" for success
    std::size_t runs;
  } cases[] = {
      {"an offset in the future", future, future, "", 1},
      {"a compact offset in the future", "2098-12-31T19:00:00-0500", future, "", 1},
      {"expired, then valid", "2020-01-01T00:00:00-05:00", future, "", 2},
      {"expired twice", "2020-01-01T00:00:00-0500", "2020-01-01T07:00:00+02:00", expired, 2},
  };
  for (const auto& c : cases) {
    Serve({{"parameters", {{{"Name", "/x/i"}, {"Value", "lo"}}}}});
    unsetenv("AWS_ACCESS_KEY_ID");
    unsetenv("AWS_SECRET_ACCESS_KEY");
    // The pointer difference is the index of the case, which gives each case its own log. With a
    // shared log, the first run of a later case would find old lines and answer as if it were a
    // later run. The script adds its line before it counts, so a count of 1 means the first run.
    const std::string runs = awstest::Home() + "/runs-" + std::to_string(&c - cases);
    const std::string process = awstest::Home() + "/creds.sh";
    // The first run prints `first`, every later one `later`.
    awstest::WriteFile(
        process, "#!/bin/sh\necho run >> '" + runs + "'\nexp='" + c.later + "'\n[ $(wc -l < '" +
                     runs + "') -eq 1 ] && exp='" + c.first + "'\n" +
                     R"(echo '{"Version": 1, "AccessKeyId": "AKIDEXAMPLE", )" +
                     R"("SecretAccessKey": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", )" +
                     R"x("Expiration": "'$exp'"}')x" + "\n");
    chmod(process.c_str(), 0700);
    awstest::WriteFile(awstest::ConfigPath(), "[default]\ncredential_process = " + process + "\n");
    auto r = readParameterStore(*QuickStore(), "/x");
    // With an empty expectation this compares two empty strings and always passes. The next check
    // is the one that catches an unexpected error.
    EXPECT_EQ(r.err.message().substr(0, c.err.size()), c.err) << c.name;
    EXPECT_EQ(r.err.message().empty(), c.err.empty()) << c.name << ": " << r.err.message();
    if (c.err.empty()) {
      EXPECT_EQ(r.value.values, (std::map<std::string, std::string>{{"i", "lo"}})) << c.name;
      EXPECT_EQ(fake_->requests().size(), 1u) << c.name;
    } else {
      // Credentials that are still expired after the second run must not be used to sign anything,
      // so the server sees no request.
      EXPECT_TRUE(fake_->requests().empty()) << c.name;
    }
    // Each run of the script adds one line, so the number of newlines is the number of runs.
    const std::string ran = awstest::ReadFile(runs);
    EXPECT_EQ(static_cast<std::size_t>(std::count(ran.begin(), ran.end(), '\n')), c.runs) << c.name;
  }
}

TEST_F(AwsParameterStoreE2E, EndpointsFromTheSharedConfigFile) {
  // The fake is reachable only through the source that should win; every
  // other source names a closed port.
  const std::string closed = "http://127.0.0.1:1";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;  // "FAKE" stands for the fake's URL
    std::string profile;                     // FAKE likewise
    std::string want;                        // error, "" for success
  } cases[] = {
      {"services section",
       {},
       "services = here\nendpoint_url = " + closed + "\n[services here]\nsts =\n  endpoint_url = " +
           closed + "\nssm =\n  endpoint_url = FAKE\n",
       ""},
      {"profile endpoint_url", {}, "endpoint_url = FAKE\n", ""},
      {"AWS_ENDPOINT_URL before the file",
       {{"AWS_ENDPOINT_URL", "FAKE"}},
       "services = here\nendpoint_url = " + closed +
           "\n[services here]\nssm =\n  endpoint_url = " + closed + "\n",
       ""},
      {"AWS_ENDPOINT_URL_SSM first",
       {{"AWS_ENDPOINT_URL_SSM", "FAKE"}, {"AWS_ENDPOINT_URL", closed}},
       "endpoint_url = " + closed + "\n",
       ""},
      {"bad URL in the services section",
       {},
       "services = here\n[services here]\nssm =\n  endpoint_url = FAKE?x=1\n",
       "invalid URL in ssm.endpoint_url of the services section (here): query and fragment are not "
       "supported"},
      {"a services section that does not exist",
       {},
       "services = gone\nendpoint_url = FAKE\n",
       "the profile is configured to use the services section but the \"gone\" services "
       "configuration does not exist"},
      {"AWS_ENDPOINT_URL_SSM before a services section that does not exist",
       {{"AWS_ENDPOINT_URL_SSM", "FAKE"}},
       "services = gone\nendpoint_url = " + closed + "\n",
       ""},
  };
  for (const auto& c : cases) {
    Serve({{"parameters", {{{"Name", "/x/i"}, {"Value", "lo"}}}}});
    // Serve sets this variable, which takes precedence over the file and would hide the source
    // under test. Cases that need it set it again below.
    unsetenv("AWS_ENDPOINT_URL_SSM");
    auto fill = [&](std::string text) {
      // Each round searches from the start again, so the loop ends only because the server's URL
      // does not contain "FAKE" itself.
      for (auto at = text.find("FAKE"); at != std::string::npos; at = text.find("FAKE")) {
        text.replace(at, 4, fake_->url());
      }
      return text;
    };
    for (const auto& [k, v] : c.env) setenv(k.c_str(), fill(v).c_str(), 1);
    // The header is put in front here, so the text of a case begins inside the default profile and
    // can open further sections after it.
    awstest::WriteFile(awstest::ConfigPath(), "[default]\n" + fill(c.profile));
    auto r = readParameterStore(*QuickStore(), "/x");
    EXPECT_EQ(r.err.message(), c.want) << c.name;
    if (c.want.empty()) {
      EXPECT_EQ(r.value.values["i"], "lo") << c.name;
      // One request shows that the first address tried was the right one, with no failed attempt
      // before it.
      EXPECT_EQ(fake_->requests().size(), 1u) << c.name;
    }
    // Must not leak into the next case, where it would win over the file. Serve does not clear it.
    unsetenv("AWS_ENDPOINT_URL");
  }
}

// The client's clock is left alone and the server's is shifted. A request refused over its time
// lets the client learn the difference from the server's date, sign again and go on, whichever of
// the three error codes the refusal uses.
TEST_F(AwsParameterStoreE2E, ASkewedClockIsCorrectedFromTheServersDate) {
  struct Case {
    const char* name;
    // Positive when the server's clock is ahead of the client's, negative when it is behind.
    double serverAhead;  // seconds
    const char* style;
    // 2 stands for a refused request and its corrected repeat. A difference of 300 seconds is
    // still accepted, so that case needs only 1.
    std::size_t firstCallRequests;
  } cases[] = {
      {"server 20 minutes ahead", 1200, "InvalidSignatureException", 2},
      {"server an hour behind", -3600, "InvalidSignatureException", 2},
      {"RequestTimeTooSkewed", 1800, "RequestTimeTooSkewed", 2},
      {"SignatureDoesNotMatch with a time difference", -1800, "SignatureDoesNotMatch", 2},
      {"within the window: nothing to correct", 300, "InvalidSignatureException", 1},
  };
  for (const auto& c : cases) {
    Serve({{"clock_offset", c.serverAhead},
           {"skew_error", c.style},
           {"parameters",
            {{{"Name", "/x/i"}, {"Value", "lo"}}, {{"Name", "/y/i"}, {"Value", "up"}}}}});
    // The store is kept for both calls, because the second one checks that the correction lasts. A
    // new store for each call would have to learn it again.
    auto store = QuickStore();
    auto r = readParameterStore(*store, "/x");
    ASSERT_OK(r.err) << c.name;
    EXPECT_EQ(r.value.values["i"], "lo") << c.name;
    auto seen = fake_->requests();
    ASSERT_EQ(seen.size(), c.firstCallRequests) << c.name;
    // Only the last request is sure to be signed right; where there are two, the first is the
    // refused one.
    EXPECT_EQ(seen.back()["signature"], "ok") << c.name;
    // The correction stays: the next call is signed right the first time.
    r = readParameterStore(*store, "/y");
    ASSERT_OK(r.err) << c.name;
    // One more request than before: had the correction been lost, the second call would have
    // needed two in the skewed cases.
    EXPECT_EQ(fake_->requests().size(), c.firstCallRequests + 1) << c.name;
  }

  // A server that keeps refusing after the correction: one more round only.
  Serve(
      {{"clock_offset", 1200},
       {"script",
        {{{"status", 400},
          {"json",
           {{"__type", "InvalidSignatureException"}, {"message", "Signature expired: again"}}}}}}});
  auto r = readParameterStore(*QuickStore(), "/x");
  EXPECT_EQ(r.err.message(),
            "An error occurred (InvalidSignatureException) when calling the GetParametersByPath "
            "operation: Signature expired: again");
  // The refused request and one corrected repeat. Attempts would be left under the default of
  // three, but a second refusal is not put down to the clock again and reaches the caller with the
  // server's own message.
  EXPECT_EQ(fake_->requests().size(), 2u);
}

TEST_F(AwsParameterStoreE2E, RetryModesAndAttempts) {
  const json throttle = {
      {"status", 400}, {"json", {{"__type", "ThrottlingException"}, {"message", "Rate exceeded"}}}};
  // Four throttled replies tell the limits apart. With 3 attempts the call ends in the throttling
  // error, and with 5 the last one gets past the script and reads the parameter.
  const json script = {throttle, throttle, throttle, throttle};
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string profile;
    std::string want;  // error, "" for success
    // 0 for a setting that is refused, since the error must come before anything is sent.
    std::size_t requests;
  } cases[] = {
      {"standard by default: 3 attempts",
       {},
       "",
       "An error occurred (ThrottlingException) when calling the GetParametersByPath operation: "
       "Rate "
       "exceeded",
       3},
      {"legacy",
       {{"AWS_RETRY_MODE", "legacy"}},
       "",
       "An error occurred (ThrottlingException) when "
       "calling the GetParametersByPath operation: Rate exceeded",
       3},
      {"adaptive",
       {},
       "retry_mode = adaptive\n",
       "An error occurred (ThrottlingException) when "
       "calling the GetParametersByPath operation: Rate exceeded",
       3},
      {"max_attempts over the mode", {}, "retry_mode = adaptive\nmax_attempts = 5\n", "", 5},
      {"AWS_MAX_ATTEMPTS over the mode",
       {{"AWS_RETRY_MODE", "legacy"}, {"AWS_MAX_ATTEMPTS", "5"}},
       "",
       "",
       5},
      {"unknown mode",
       {{"AWS_RETRY_MODE", "aggressive"}},
       "",
       "invalid AWS_RETRY_MODE \"aggressive\": must be legacy, standard or adaptive",
       0},
      {"unknown mode in the profile",
       {},
       "retry_mode = ADAPTIVE\n",
       "invalid retry_mode of the config profile (default) \"ADAPTIVE\": must be legacy, standard "
       "or "
       "adaptive",
       0},
  };
  for (const auto& c : cases) {
    Serve({{"script", script}, {"parameters", {{{"Name", "/x/i"}, {"Value", "lo"}}}}});
    // Set after Serve and removed at the end of the round, so that a mode or attempt limit does
    // not carry over into a case that relies on the defaults. The config file needs no such care,
    // as each round writes it anew.
    for (const auto& [k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
    awstest::WriteFile(awstest::ConfigPath(), "[default]\n" + c.profile);
    auto r = readParameterStore(*QuickStore(), "/x");
    EXPECT_EQ(r.err.message(), c.want) << c.name;
    EXPECT_EQ(fake_->requests().size(), c.requests) << c.name;
    for (const auto& [k, v] : c.env) unsetenv(k.c_str());
  }
}

// Serve is not called here, so there is no fake server: the expected errors concern settings and
// credentials, not a reply. Each step repairs the fault of the one before, so that the next fault
// is the one reported.
TEST_F(AwsParameterStoreE2E, SessionAndCredentialErrorsReachTheCaller) {
  // The store is made without reading any setting; what is wrong with them
  // is the first call's error, unchanged.
  unsetenv("AWS_REGION");
  aws::SsmParameterStore noRegion(RealSession());
  EXPECT_EQ(readParameterStore(noRegion, "/x").err.message(), "You must specify a region.");

  // With a region in place, a missing region can no longer be the error, and what remains is the
  // malformed file.
  setenv("AWS_REGION", "us-east-1", 1);
  awstest::WriteFile(awstest::ConfigPath(), "[default]\nregion\n");
  aws::SsmParameterStore badFile(RealSession());
  EXPECT_EQ(readParameterStore(badFile, "/x").err.message(),
            "unable to parse AWS file \"" + awstest::ConfigPath() +
                "\": line 2: expected \"[section]\" or \"key = value\"");
  awstest::WriteFile(awstest::ConfigPath(), "");

  // No credentials anywhere: the store is made, the call fails.
  aws::SsmParameterStore made(RealSession());
  // The region is set and the config file is empty again, so the settings are in order and only
  // the credentials are lacking.
  EXPECT_EQ(readParameterStore(made, "/x").err.message(), "Unable to locate credentials");
}

}  // namespace
}  // namespace config
