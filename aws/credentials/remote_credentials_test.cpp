/*
 * Tests the web identity, container and instance metadata sources, and the two parsers they rely
 * on. Some tests talk to a local fake server through the real HTTP client; others use a scripted
 * client that records requests, to show which address is chosen or that nothing is sent. Contexts
 * come from the Context helpers, which do not load the shared config, so tests that need a profile
 * write the file, load it and assign ctx.shared. Expected request counts stand in for retries,
 * fallbacks and early refusals.
 */
#include "aws/credentials/remote_credentials.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "aws/ssm/endpoint.hpp"
#include "aws/testing/fakes.hpp"
#include "aws/testing/test_support.hpp"
#include "core/nodestructor/nodestructor.hpp"
#include "core/result/testing/assert_ok.hpp"

namespace aws {
namespace {

using awstest::Route;
using nlohmann::json;
using std::chrono::milliseconds;

// The token holds an entity and the secret a slash and a plus, so a test can see that the first is
// decoded and the others are left alone.
constexpr const char* kStsOk =
    "<AssumeRoleWithWebIdentityResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">"
    "<AssumeRoleWithWebIdentityResult><Credentials>"
    "<AccessKeyId>ASIASTS</AccessKeyId><SecretAccessKey>sts/secret+key</SecretAccessKey>"
    "<SessionToken>sts-token&amp;more</SessionToken><Expiration>2030-01-01T00:00:00Z</Expiration>"
    "</Credentials></AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>";

// Serves both the container and the metadata tests, since those two sources read the same document
// format.
constexpr const char* kDoc =
    R"({"Code":"Success","AccessKeyId":"ASIAREMOTE","SecretAccessKey":"remote-secret",)"
    R"("Token":"remote-token","Expiration":"2030-01-01T00:00:00Z"})";

// One scripted answer for a fake server's route; tests list several to make successive requests
// get different answers.
json Ok(const std::string& body) { return {{"status", 200}, {"body", body}}; }

// The secret set and the real transport (on the process environment) of one
// context, kept to the end of the run.
struct Held {
  // The client is built with a reference to this set, so the two are kept together.
  Secrets secrets;
  std::unique_ptr<HttpClient> http;
};

// Adding to the end of a deque leaves references to its older elements valid, so contexts made
// earlier in the run keep theirs. A vector could move the elements when it grows.
Held& Hold() {
  static nodestructor::NoDestructor<std::deque<Held>> held;
  Held& h = held->emplace_back();
  h.http = NewHttpClient(HttpOptions(RealEnv(), h.secrets));
  return h;
}

// A context on `env` that sends through `http`, with sleeps that return at
// once.
CredentialsContext Context(std::map<std::string, std::string> env, HttpClient& http) {
  // Sleeps return at once, so the tests that go through retries do not wait out the backoff.
  CredentialsContext ctx(awstest::TestSeams(awstest::TestEnv(std::move(env)), fake::NoSleep()),
                         http, Hold().secrets);
  ctx.region = "us-east-1";
  // Short limits keep a failing STS test from stalling. The container and metadata requests set
  // their own.
  ctx.connectTimeout = milliseconds(1000);
  ctx.timeout = milliseconds(2000);
  return ctx;
}

// The same with the real transport.
CredentialsContext Context(std::map<std::string, std::string> env) {
  return Context(std::move(env), *Hold().http);
}

// Goes through ResolveCredentials, so it also shows that the chain reaches this source when the
// variables are set.
TEST(AwsWebIdentity, ExchangesTheTokenAtSts) {
  awstest::FakeServer sts("fake_http.py", {{"routes", {Route("POST", "/", {Ok(kStsOk)})}}});
  ASSERT_TRUE(sts.ok());
  const std::string tokenFile = awstest::Home() + "/token";
  // The token ends in a Windows line end. The body expected below stops at "%3D", so both
  // characters must have been trimmed, while the plus, slash and equals sign must survive.
  awstest::WriteFile(tokenFile, "eyJ.jwt+token/=\r\n");
  auto ctx = Context({{"AWS_WEB_IDENTITY_TOKEN_FILE", tokenFile},
                      {"AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/reader"},
                      {"AWS_ROLE_SESSION_NAME", "s1"},
                      {"AWS_ENDPOINT_URL_STS", sts.url()}});
  auto r = ResolveCredentials(ctx);
  ASSERT_OK(r.err);
  EXPECT_EQ(r.value.AccessKeyId, "ASIASTS");
  EXPECT_EQ(r.value.SecretAccessKey, "sts/secret+key");
  // The reply has "sts-token&amp;more"; an undecoded entity would make the session token useless.
  EXPECT_EQ(r.value.SessionToken, "sts-token&more");
  EXPECT_TRUE(r.value.CanExpire);
  EXPECT_EQ(r.value.Source, "web-identity");

  auto seen = sts.requests().at(0);
  // Compares the whole body, so the order of the fields counts as well. The plus has to arrive as
  // "%2B", because a bare plus in a form is read as a space.
  EXPECT_EQ(
      seen["body"],
      "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A"
      "123456789012%3Arole%2Freader&RoleSessionName=s1&WebIdentityToken=eyJ.jwt%2Btoken%2F%3D");
  EXPECT_EQ(seen["headers"]["content-type"], "application/x-www-form-urlencoded; charset=utf-8");
  // The caller has no keys to sign with at this point, so the request must go out unsigned.
  EXPECT_FALSE(seen["headers"].contains("authorization"));
}

TEST(AwsWebIdentity, StsEndpointFromTheSharedConfigFile) {
  // The route answers on "/sts" and not on "/", so the path of the configured endpoint has to be
  // kept.
  awstest::FakeServer sts("fake_http.py", {{"routes", {Route("POST", "/sts", {Ok(kStsOk)})}}});
  ASSERT_TRUE(sts.ok());
  const std::string tokenFile = awstest::Home() + "/token";
  awstest::WriteFile(tokenFile, "eyJ.jwt");
  // An address where no server is expected. If the SSM endpoint or the profile's general one were
  // taken in the first case, the call would fail there.
  const std::string closed = "http://127.0.0.1:1";
  // The first case puts a service-specific endpoint against the general one, and the second shows
  // that a configured endpoint needs no region.
  struct Case {
    const char* name;
    std::string profile;
    const char* region;  // "" for none: the global endpoint unless one is configured
  } cases[] = {
      {"services section",
       "services = s\nendpoint_url = " + closed + "\n[services s]\nssm =\n  endpoint_url = " +
           closed + "\nsts =\n  endpoint_url = " + sts.url() + "/sts\n",
       "us-east-1"},
      {"profile endpoint_url without a region", "endpoint_url = " + sts.url() + "/sts\n", ""},
  };
  for (const auto& c : cases) {
    // Each case replaces the config file, so it has to be loaded again before the context is used.
    awstest::WriteFile(awstest::ConfigPath(), "[default]\n" + c.profile);
    auto ctx = Context({{"AWS_WEB_IDENTITY_TOKEN_FILE", tokenFile},
                        {"AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/reader"}});
    ctx.region = c.region;
    auto shared = LoadSharedConfig(ctx.seams.env);
    ASSERT_OK(shared.err) << c.name;
    ctx.shared = shared.value;
    auto r = ResolveCredentials(ctx);
    ASSERT_OK(r.err) << c.name;
    EXPECT_EQ(r.value.AccessKeyId, "ASIASTS") << c.name;
  }
  // One request for each of the two cases: neither needed a retry.
  EXPECT_EQ(sts.requests().size(), 2u);
}

// Each case pairs the server's answers with the expected message and number of requests, so both
// the wording and the retry decision are checked.
TEST(AwsWebIdentity, ErrorsAreClearRetriedWhenTransientAndNeverShowTheToken) {
  // Comes with the same HTTP status, 400, as the rejected token below. Only the error code tells
  // that this one is worth retrying.
  const char* idpDown =
      "<ErrorResponse><Error><Type>Sender</Type><Code>IDPCommunicationError</Code>"
      "<Message>try later</Message></Error></ErrorResponse>";
  // The apostrophe is sent as an entity, and the expected message shows it decoded.
  const char* badToken =
      "<ErrorResponse><Error><Code>InvalidIdentityToken</Code>"
      "<Message>Couldn&apos;t retrieve verification key</Message></Error></ErrorResponse>";
  struct Case {
    const char* name;
    // Answers are given in order. The 502 case lists one answer yet expects three requests, so it
    // relies on the last answer being repeated.
    std::vector<json> responses;
    // Empty means success, because the message of a result without an error is compared as an
    // empty string.
    std::string want;
    std::size_t requests;
  } cases[] = {
      {"transient then ok", {{{"status", 400}, {"body", idpDown}}, Ok(kStsOk)}, "", 2},
      {"rejected",
       {{{"status", 400}, {"body", badToken}}},
       "An error occurred (InvalidIdentityToken) when calling the AssumeRoleWithWebIdentity "
       "operation: Couldn't retrieve verification key",
       1},
      {"server error page",
       {{{"status", 502}, {"body", "<html>bad gateway</html>"}}},
       "An error occurred (502) when calling the AssumeRoleWithWebIdentity operation: HTTP 502",
       3},
      {"malformed",
       {Ok("<Credentials><AccessKeyId>A</AccessKeyId></Credentials>")},
       "malformed AssumeRoleWithWebIdentity response",
       1},
  };
  const std::string tokenFile = awstest::Home() + "/token";
  awstest::WriteFile(tokenFile, "SECRET-JWT\n");
  for (const auto& c : cases) {
    awstest::FakeServer sts("fake_http.py", {{"routes", {Route("POST", "/", c.responses)}}});
    ASSERT_TRUE(sts.ok());
    // Uses the general endpoint variable and leaves out the session name, so the made-up name is
    // checked in the request body too.
    auto ctx = Context({{"AWS_WEB_IDENTITY_TOKEN_FILE", tokenFile},
                        {"AWS_ROLE_ARN", "arn:aws:iam::1:role/r"},
                        {"AWS_ENDPOINT_URL", sts.url()}});
    auto r = FromWebIdentity(ctx);
    EXPECT_EQ(r.err.message(), c.want) << c.name;
    // Kept beside the exact comparison so that the rule holds even when the expected wording is
    // changed.
    EXPECT_EQ(r.err.message().find("SECRET-JWT"), std::string::npos) << c.name;
    EXPECT_EQ(sts.requests().size(), c.requests) << c.name;
    // The default session name is made up when none is given.
    EXPECT_NE(sts.requests().at(0)["body"].get<std::string>().find("RoleSessionName=bw-dump-"),
              std::string::npos);
  }
}

TEST(AwsWebIdentity, MissingOrEmptyTokenFile) {
  // The role can be any text in this test, since both failures come before STS is asked.
  const std::string missing = awstest::Home() + "/none";
  auto r =
      FromWebIdentity(Context({{"AWS_WEB_IDENTITY_TOKEN_FILE", missing}, {"AWS_ROLE_ARN", "a"}}));
  EXPECT_EQ(r.err.message(), "unable to read web identity token: cannot read file \"" + missing +
                                 "\": no such file or directory");
  const std::string empty = awstest::Home() + "/empty";
  // The file is not zero bytes long: it has one newline, which trimming removes.
  awstest::WriteFile(empty, "\n");
  r = FromWebIdentity(Context({{"AWS_WEB_IDENTITY_TOKEN_FILE", empty}, {"AWS_ROLE_ARN", "a"}}));
  EXPECT_EQ(r.err.message(), "web identity token file \"" + empty + "\" is empty");
}

TEST(AwsContainer, FullAndRelativeUrisWithAuthorization) {
  // The first route fails once with 500 and then answers, so the full URI case passes only with a
  // retry. The two routes go with different tokens, one from the file and one from the variable.
  awstest::FakeServer agent(
      "fake_http.py",
      {{"routes",
        {Route("GET", "/creds", {{{"status", 500}}, Ok(kDoc)},
               {{"Authorization", "tok-from-file"}}),
         Route("GET", "/v2/credentials/abc", {Ok(kDoc)}, {{"Authorization", "tok-from-env"}})}}});
  ASSERT_TRUE(agent.ok());
  const std::string tokenFile = awstest::Home() + "/auth";
  awstest::WriteFile(tokenFile, "tok-from-file\n");
  // Both token settings are present, and the value "ignored" must lose to the file. The newline in
  // the file must not reach the header.
  auto full = FromContainer(Context({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", agent.url() + "/creds"},
                                     {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", tokenFile},
                                     {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "ignored"}}));
  ASSERT_OK(full.err);
  ASSERT_TRUE(full.value.has_value());
  EXPECT_EQ(full.value->AccessKeyId, "ASIAREMOTE");
  EXPECT_EQ(full.value->SessionToken, "remote-token");
  EXPECT_EQ(full.value->Source, "container");

  // Both URI settings are present here. The full one points where nothing is expected to listen,
  // so success shows that the relative one was used.
  auto ctx = Context({{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/abc"},
                      {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:1/not-used"},
                      {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "tok-from-env"}});
  // A relative URI is joined to this base, so replacing it sends the request to the fake instead
  // of the real agent address.
  ctx.containerBaseUrl = agent.url();
  auto rel = FromContainer(ctx);
  ASSERT_OK(rel.err);
  EXPECT_EQ(rel.value->SecretAccessKey, "remote-secret");
  // Two requests to "/creds", the 500 and its retry, and one to the relative path.
  EXPECT_EQ(agent.requests().size(), 3u);
}

TEST(AwsContainer, RefusedSettingsAndBadDocuments) {
  // A private address is neither loopback nor one of the agents' addresses, so plain http to it is
  // refused while the settings are read.
  auto refused =
      FromContainer(Context({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://10.1.2.3/creds"}}));
  EXPECT_EQ(refused.err.message(),
            "AWS_CONTAINER_CREDENTIALS_FULL_URI: host \"10.1.2.3\" is not allowed over http; use "
            "https, a loopback address, 169.254.170.2, 169.254.170.23 or fd00:ec2::23");

  // The bad bodies contain a secret on purpose. The exact messages expected below show that none
  // of the body is quoted.
  awstest::FakeServer agent(
      "fake_http.py", {{"routes",
                        {Route("GET", "/html", {Ok("<html>remote-secret</html>")}),
                         Route("GET", "/nokey", {Ok(R"({"SecretAccessKey":"remote-secret"})")}),
                         Route("GET", "/denied", {{{"status", 403}, {"body", "no"}}})}}});
  ASSERT_TRUE(agent.ok());
  struct Case {
    const char* path;
    std::string want;
  } cases[] = {
      {"/html", "malformed container credentials response: not a JSON object"},
      {"/nokey", "malformed container credentials response: no AccessKeyId"},
      {"/denied", "unable to get container credentials: GET " + agent.url() + "/denied: HTTP 403"},
  };
  for (const auto& c : cases) {
    auto r = FromContainer(Context({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", agent.url() + c.path}}));
    EXPECT_EQ(r.err.message(), c.want) << c.path;
  }
}

// Settings that would split a request line or a header are refused before
// anything is sent, naming the setting and never showing a token.
TEST(AwsContainer, SettingsThatWouldInjectAreRefusedNamingThem) {
  const std::string tokenFile = awstest::Home() + "/container-token";
  // Trimming removes the last newline but not the carriage return in the middle, so the value must
  // still fail the header check.
  awstest::WriteFile(tokenFile, "tok\rX-Evil: 1\n");
  const std::string refused = ": control characters and spaces are not allowed";
  // Loopback passes the http host rule, so these cases get as far as the check they are meant for.
  const std::string local = "http://127.0.0.1:1/";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string err;
  } cases[] = {
      {"full URI",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", local + "\r\nX-Evil: 1"}},
       "invalid URL in AWS_CONTAINER_CREDENTIALS_FULL_URI" + refused},
      {"relative URI",
       {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/creds HTTP/1.0"}},
       "invalid URL in AWS_CONTAINER_CREDENTIALS_RELATIVE_URI" + refused},
      {"token",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", local},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "a\r\nX-Evil: 1"}},
       "AWS_CONTAINER_AUTHORIZATION_TOKEN contains a line break or another control character"},
      {"token file",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", local},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", tokenFile}},
       "the token file of AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE contains a line break or another "
       "control character"},
  };
  for (const auto& c : cases) {
    // A fresh recording client for each case. Its empty request list is the proof that the setting
    // was refused before sending.
    fake::ScriptedHttp http;
    auto ctx = Context(c.env, http);
    // Needed by the relative case, whose value contains a space: in a request line that would end
    // the URL early.
    ctx.containerBaseUrl = "http://127.0.0.1:1";
    EXPECT_EQ(FromContainer(ctx).err.message(), c.err) << c.name;
    EXPECT_TRUE(http.requests.empty()) << c.name;
  }

  // The instance metadata endpoint too; nothing is sent anywhere.
  fake::ScriptedHttp http;
  // The service has to be switched on here, or the lookup would return before reading the endpoint
  // and the test would see no error.
  auto ctx = Context({{"AWS_EC2_METADATA_DISABLED", "false"},
                      {"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:1/\r\nX: 1"}},
                     http);
  EXPECT_EQ(FromInstanceMetadata(ctx).err.message(),
            "invalid URL in AWS_EC2_METADATA_SERVICE_ENDPOINT" + refused);
  EXPECT_TRUE(http.requests.empty());
}

// The Code of a credentials document reaches the message redacted and
// escaped; keys that could not be sent as header values are refused.
TEST(AwsParseCredentialsDocument, ServerTextsAreEscapedAndUnsendableKeysRefused) {
  // Once remembered, this text must appear as "<sensitive>" wherever a server's answer is quoted.
  const std::string secret = "remote-echoed-secret-012345";
  Secrets secrets;
  secrets.Remember(secret);
  // The first two documents have no keys, yet the expected messages are about the code, which
  // shows that Code is examined first. The NUL texts are built with an explicit length, since a
  // plain literal would stop at the NUL.
  struct Case {
    const char* name;
    json doc;
    std::string err;
  } cases[] = {
      {"code with an escape sequence",
       {{"Code", "Fail\x1b[31m\r\n"}},
       "container credentials answered with code \"Fail\\x1b[31m\\r\\n\""},
      {"code with a secret and NUL",
       {{"Code", std::string("x\0", 2) + secret}},
       "container credentials answered with code \"x\\x00<sensitive>\""},
      {"access key id",
       {{"AccessKeyId", "AK\r\nX-Evil: 1"}, {"SecretAccessKey", "s"}},
       "malformed container credentials response: AccessKeyId contains a line break or another "
       "control character"},
      {"token",
       {{"AccessKeyId", "AK"}, {"SecretAccessKey", "s"}, {"Token", std::string("t\0", 2)}},
       "malformed container credentials response: Token contains a line break or another control "
       "character"},
  };
  for (const auto& c : cases) {
    // Serializing escapes the control characters as JSON requires, and the parser restores them,
    // so the checks see the raw characters.
    EXPECT_EQ(
        ParseCredentialsDocument(c.doc.dump(), "container credentials", secrets).err.message(),
        c.err)
        << c.name;
  }
}

TEST(AwsInstanceMetadata, TokenThenRoleThenCredentials) {
  // Given to both GET routes, because the role list and the credentials each have to be asked for
  // with the token.
  const json token = {{"X-aws-ec2-metadata-token", "imds-tok"}};
  awstest::FakeServer imds(
      "fake_http.py",
      {{"routes",
        {Route("PUT", "/latest/api/token", {Ok("imds-tok")},
               {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}}),
         Route("GET", "/latest/meta-data/iam/security-credentials/", {Ok("reader-role\n")}, token),
         Route("GET", "/latest/meta-data/iam/security-credentials/reader-role", {Ok(kDoc)},
               token)}}});
  ASSERT_TRUE(imds.ok());
  // The one test with instance metadata on: pointed at the local fake.
  auto ctx = Context({{"AWS_EC2_METADATA_DISABLED", "false"},
                      {"AWS_EC2_METADATA_SERVICE_ENDPOINT", imds.url() + "/"}});
  auto r = ResolveCredentials(ctx);
  ASSERT_OK(r.err);
  EXPECT_EQ(r.value.AccessKeyId, "ASIAREMOTE");
  EXPECT_EQ(r.value.Source, "imds");
  auto seen = imds.requests();
  // The token, the role list and the role's credentials, in that order.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["method"], "PUT");
  // The role name was served with a newline after it, which must be gone from the path.
  EXPECT_EQ(seen[2]["path"], "/latest/meta-data/iam/security-credentials/reader-role");

  // Disabled: not a single request.
  EXPECT_EQ(ResolveCredentials(Context({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", imds.url()}}))
                .err.message(),
            "Unable to locate credentials");
  // Still the three from the first part, so the second lookup added none.
  EXPECT_EQ(imds.requests().size(), 3u);
}

TEST(AwsInstanceMetadata, NoAnswerMeansNoCredentialsQuickly) {
  // Hangs far longer than the one-second limit, so the token request has to time out. There is no
  // route for the role list, so the fallback gets nothing useful.
  awstest::FakeServer imds("fake_http.py",
                           {{"routes", {Route("PUT", "/latest/api/token", {{{"hang", 30}}})}}});
  ASSERT_TRUE(imds.ok());
  auto start = std::chrono::steady_clock::now();
  // The variable must not be true here: the lookup would then send nothing and the request count
  // below would be 0.
  auto r = FromInstanceMetadata(Context(
      {{"AWS_EC2_METADATA_DISABLED", ""}, {"AWS_EC2_METADATA_SERVICE_ENDPOINT", imds.url()}}));
  // Two requests of at most one second each, with a second to spare. Retries or a longer limit
  // would break this.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // Neither an error nor credentials: running outside EC2 has to look like an absent source.
  EXPECT_OK(r.err);
  EXPECT_FALSE(r.value.has_value());
  // One token request, then one token-less request that finds nothing.
  auto seen = imds.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["method"], "PUT");
  EXPECT_EQ(seen[1]["method"], "GET");
  // A token that was not obtained must not leave a header behind, not even an empty one.
  EXPECT_FALSE(seen[1]["headers"].contains("x-aws-ec2-metadata-token"));
}

TEST(AwsInstanceMetadata, FallsBackToV1WhenTheTokenIsRefusedUnlessDisabled) {
  const json timeout = {{"hang", 30}};
  const std::string off = "the IMDSv1 fallback is disabled by ";
  // Three requests mean the fallback ran: the token, the role list and the credentials. One means
  // the lookup stopped after the token request, either quietly or with the error that the fallback
  // is disabled.
  struct Case {
    const char* name;
    json tokenAnswer;
    std::map<std::string, std::string> env;
    const char* profile;  // the default profile's settings
    std::string want;     // the access key, "" for none, or the error
    std::size_t requests;
  } cases[] = {
      {"403", {{"status", 403}}, {}, "", "ASIAREMOTE", 3},
      {"404", {{"status", 404}}, {}, "", "ASIAREMOTE", 3},
      {"405", {{"status", 405}}, {}, "", "ASIAREMOTE", 3},
      {"time-out", timeout, {}, "", "ASIAREMOTE", 3},
      {"400 stays nothing", {{"status", 400}}, {}, "", "", 1},
      {"500 stays nothing", {{"status", 500}}, {}, "", "", 1},
      {"disabled by the variable",
       {{"status", 403}},
       {{"AWS_EC2_METADATA_V1_DISABLED", "true"}},
       "",
       "unable to get instance credentials: the IMDSv2 token request failed with HTTP 403 and " +
           off + "AWS_EC2_METADATA_V1_DISABLED",
       1},
      {"disabled by the profile",
       timeout,
       {},
       "ec2_metadata_v1_disabled = true\n",
       "unable to get instance credentials: the IMDSv2 token request timed out and " + off +
           "ec2_metadata_v1_disabled of the config profile (default)",
       1},
      {"the variable wins over the profile",
       {{"status", 405}},
       {{"AWS_EC2_METADATA_V1_DISABLED", "false"}},
       "ec2_metadata_v1_disabled = true\n",
       "ASIAREMOTE",
       3},
  };
  for (const auto& c : cases) {
    awstest::FakeServer imds(
        "fake_http.py",
        {{"routes",
          {Route("PUT", "/latest/api/token", {c.tokenAnswer}),
           Route("GET", "/latest/meta-data/iam/security-credentials/", {Ok("reader-role\n")}),
           Route("GET", "/latest/meta-data/iam/security-credentials/reader-role", {Ok(kDoc)})}}});
    ASSERT_TRUE(imds.ok()) << c.name;
    // Written for each case, even with no settings, so that nothing from the case before stays in
    // the file.
    awstest::WriteFile(awstest::ConfigPath(), std::string("[default]\n") + c.profile);
    // The cases are const, so the settings common to them all are added to a copy. The server's
    // address differs from case to case.
    std::map<std::string, std::string> env = c.env;
    env["AWS_EC2_METADATA_DISABLED"] = "";
    env["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = imds.url();
    auto ctx = Context(env);
    auto shared = LoadSharedConfig(ctx.seams.env);
    ASSERT_OK(shared.err) << c.name;
    ctx.shared = shared.value;
    auto r = FromInstanceMetadata(ctx);
    // Folds the three outcomes into one text to compare: the error's message, else the access key,
    // else an empty string for no credentials.
    std::string got = r.err ? r.err.message() : r.value ? r.value->AccessKeyId : "";
    EXPECT_EQ(got, c.want) << c.name;
    auto seen = imds.requests();
    EXPECT_EQ(seen.size(), c.requests) << c.name;
    // Starts at 1 because the first request is the token PUT. In the cases that stop there, the
    // loop does not run.
    for (std::size_t i = 1; i < seen.size(); ++i) {
      EXPECT_FALSE(seen[i]["headers"].contains("x-aws-ec2-metadata-token")) << c.name;
    }
  }
}

// Where the service is: the endpoint and the mode each from its variable,
// else from the profile; an endpoint, wherever it comes from, wins over a
// mode. Recorded by a scripted seam: nothing is sent anywhere.
TEST(AwsInstanceMetadata, AddressFromTheVariablesOrTheProfile) {
  // The names are spelled out here and not taken from the settings table, so a wrong name in the
  // table would make the test fail.
  const std::string endpointVar = "AWS_EC2_METADATA_SERVICE_ENDPOINT";
  const std::string modeVar = "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE";
  const std::string endpointKey = "ec2_metadata_service_endpoint = ";
  const std::string modeKey = "ec2_metadata_service_endpoint_mode = ";
  const std::string token = "/latest/api/token";
  // Each case gives one or both sources. When two disagree, the expected URL shows which won; the
  // last two check that an error names the profile's key.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string profile;  // the default profile's settings
    std::string want;     // the token request's URL, or the error
  } cases[] = {
      {"the profile's endpoint",
       {},
       endpointKey + "http://127.0.0.1:7/\n",
       "http://127.0.0.1:7" + token},
      {"the variable's endpoint wins",
       {{endpointVar, "http://127.0.0.1:8"}},
       endpointKey + "http://127.0.0.1:7\n",
       "http://127.0.0.1:8" + token},
      {"the profile's mode", {}, modeKey + "IPv6\n", "http://[fd00:ec2::254]" + token},
      {"the variable's mode wins",
       {{modeVar, "IPv4"}},
       modeKey + "IPv6\n",
       "http://169.254.169.254" + token},
      {"the profile's endpoint wins over the variable's mode",
       {{modeVar, "IPv6"}},
       endpointKey + "http://127.0.0.1:7\n",
       "http://127.0.0.1:7" + token},
      {"the profile's endpoint with a space",
       {},
       endpointKey + "http://127.0.0.1:7/a b\n",
       "invalid URL in ec2_metadata_service_endpoint of the config profile (default): control "
       "characters and spaces are not allowed"},
      {"the profile's endpoint without a scheme",
       {},
       endpointKey + "127.0.0.1:7\n",
       "invalid URL in ec2_metadata_service_endpoint of the config profile (default): missing "
       "scheme"},
  };
  for (const auto& c : cases) {
    awstest::WriteFile(awstest::ConfigPath(), "[default]\n" + c.profile);
    auto env = c.env;
    env["AWS_EC2_METADATA_DISABLED"] = "false";
    fake::ScriptedHttp scripted;
    // One scripted failure is enough. The client has recorded the token request's URL by then, and
    // the failed lookup ends with neither credentials nor an error.
    scripted.ThenFail("unreachable", false);
    auto ctx = Context(env, scripted);
    auto shared = LoadSharedConfig(ctx.seams.env);
    ASSERT_OK(shared.err) << c.name;
    ctx.shared = shared.value;
    auto r = FromInstanceMetadata(ctx);
    EXPECT_FALSE(r.value.has_value()) << c.name;
    // A refused endpoint gives its message. Otherwise the URL of the first request is taken, or an
    // empty string if nothing was sent, which no case expects.
    std::string got = r.err                       ? r.err.message()
                      : scripted.requests.empty() ? ""
                                                  : scripted.requests[0].url.String();
    EXPECT_EQ(got, c.want) << c.name;
  }

  // The profile's endpoint, at the local fake, gives the credentials. Only
  // loopback is let through, whatever address is taken.
  class LoopbackOnly final : public HttpClient {
   public:
    HttpResult Do(const HttpRequest& req) override {
      // Other hosts get an error in place of a request. If the profile's endpoint were ignored,
      // the default address would be chosen, and on a real instance that could return real
      // credentials.
      if (IsLoopbackHost(req.url.host)) return real_.Do(req);
      HttpResult refused;
      refused.err = result::Error::New("not sent: " + req.url.String() + " is not on loopback");
      return refused;
    }

   private:
    // Set when the object is created. The reference stays good because the held clients are not
    // destroyed during the run.
    HttpClient& real_ = *Hold().http;
  } loopbackOnly;
  awstest::FakeServer imds(
      "fake_http.py",
      {{"routes",
        {Route("PUT", "/latest/api/token", {Ok("imds-tok")}),
         Route("GET", "/latest/meta-data/iam/security-credentials/", {Ok("reader-role\n")}),
         Route("GET", "/latest/meta-data/iam/security-credentials/reader-role", {Ok(kDoc)})}}});
  ASSERT_TRUE(imds.ok());
  awstest::WriteFile(awstest::ConfigPath(), "[default]\n" + endpointKey + imds.url() + "\n");
  // The environment names no endpoint, so the fake can be found only through the profile.
  auto ctx = Context({{"AWS_EC2_METADATA_DISABLED", "false"}}, loopbackOnly);
  auto shared = LoadSharedConfig(ctx.seams.env);
  ASSERT_OK(shared.err);
  ctx.shared = shared.value;
  auto r = FromInstanceMetadata(ctx);
  ASSERT_OK(r.err);
  ASSERT_TRUE(r.value.has_value());
  EXPECT_EQ(r.value->AccessKeyId, "ASIAREMOTE");
  // The full sequence of token, role list and credentials went to the profile's address.
  EXPECT_EQ(imds.requests().size(), 3u);
}

TEST(AwsXmlText, FindsDecodedText) {
  // Mixes named and numeric references next to each other, so a decoder that skipped too far after
  // one would lose the next.
  EXPECT_EQ(XmlText("<a><b>x&lt;&#65;&amp;</b></a>", "b"), "x<A&");
  // An unknown name and a number above 127 are both kept exactly as written, with their ampersand
  // and semicolon.
  EXPECT_EQ(XmlText("<a><b>&bogus;&#999;</b></a>", "b"), "&bogus;&#999;");
  // An opening tag without its closing tag gives nullopt, not the rest of the text, so a reply
  // that was cut off does not yield half a value.
  EXPECT_FALSE(XmlText("<a><b>open", "b").has_value());
  EXPECT_FALSE(XmlText("", "b").has_value());
}

}  // namespace
}  // namespace aws
