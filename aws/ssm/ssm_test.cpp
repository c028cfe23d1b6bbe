/*
 * Runs SsmClient against scripted HTTP answers, a ticking clock and fixed jitter, and checks the
 * requests sent, the pages and error texts returned and the sleeps between attempts. A test queues
 * answers on `http`, makes a client with Client(), calls it and then reads `http.requests` and
 * `slept`. Tests with a table of cases assign a new ScriptedHttp before each case, which drops
 * earlier requests and unused answers. The clock and `slept` belong to the fixture and carry on
 * from client to client within a test, while each client has a session of its own.
 */
#include "aws/ssm/ssm.hpp"

#include <gtest/gtest.h>

#include "aws/testing/fakes.hpp"
#include "aws/testing/test_support.hpp"
#include "core/result/testing/assert_ok.hpp"

namespace aws {
namespace {

using std::chrono::milliseconds;

constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr const char* kToken = "FQoGZXIvYXdzEXAMPLETOKEN//+=";
constexpr const char* kJson = "application/x-amz-json-1.1";

class AwsSsmTest : public testing::Test {
 protected:
  // A session at 2015-08-30T12:36:00Z (a second later after each sleep),
  // answering from `http`, sleeping into `slept`.
  std::unique_ptr<SsmClient> Client(std::map<std::string, std::string> env = {}) {
    std::map<std::string, std::string> vars = {{"AWS_REGION", "us-east-1"},
                                               {"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"},
                                               {"AWS_SECRET_ACCESS_KEY", kSecret},
                                               {"AWS_SESSION_TOKEN", kToken}};
    // A given variable replaces the default. An empty value serves to take a setting away: with
    // AWS_SESSION_TOKEN set to "" the requests carry no token.
    for (auto& [k, v] : env) vars[k] = v;
    auto s =
        NewSession(SessionOptions{Seams{awstest::TestEnv(vars), clock_, jitter_, transports_}});
    EXPECT_OK(s.err);
    auto c = SsmClient::New(s.value);
    EXPECT_OK(c.err);
    // A member of a local is not moved by a plain return, and a unique_ptr cannot be copied.
    return std::move(c.value);
  }

  std::string Header(const HttpRequest& r, const std::string& name) {
    // Compares names exactly, so tests must use the spelling the client sends. "<absent>" tells a
    // missing header from an empty one.
    for (const auto& [k, v] : r.headers) {
      if (k == name) return v;
    }
    return "<absent>";
  }

  // `http` and `slept` are declared before the clock and the transports that are built on them,
  // since members are initialised in that order.
  fake::ScriptedHttp http;
  std::vector<milliseconds> slept;

 private:
  // Records each sleep into `slept`; a second passes on the clock while
  // waiting.
  class TickingClock final : public clocks::Clock {
   public:
    explicit TickingClock(std::vector<milliseconds>& slept) : slept_(slept) {}
    SteadyTime SteadyNow() override { return steady_; }
    WallTime WallNow() override { return wall_; }
    bool SleepUntil(SteadyTime t) override {
      // Records the length asked for, then moves both clocks by one second whatever that length
      // was. A 500 ms backoff is thus logged as 500 but makes the next X-Amz-Date a full second
      // later, which its whole-second format can show.
      slept_.push_back(std::chrono::duration_cast<milliseconds>(t - steady_));
      steady_ += std::chrono::seconds(1);
      wall_ += std::chrono::seconds(1);
      return true;
    }

   private:
    std::vector<milliseconds>& slept_;
    SteadyTime steady_{};
    WallTime wall_ = std::chrono::system_clock::from_time_t(1440938160);
  };

  TickingClock clock_{slept};
  // A constant draw makes backoff exact; the tests below see 500 ms, doubled each time.
  fake::FixedJitter jitter_{0.5};
  fake::FakeTransports transports_{http};
};

TEST_F(AwsSsmTest, WireFormIsTheSdksAndVerifiesWithBotocore) {
  http.Then(200, R"({"Parameters":[],"NextToken":"t2"})", {{"Content-Type", kJson}})
      .Then(200, R"({"Parameters":[]})", {{"Content-Type", kJson}});
  auto client = Client();
  ASSERT_OK(client->GetParametersByPath({"/app/", true, std::nullopt}).err);
  ASSERT_OK(client->GetParametersByPath({"/app/", true, "t2"}).err);
  ASSERT_EQ(http.requests.size(), 2u);

  const HttpRequest& first = http.requests[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.url.String(), "https://ssm.us-east-1.amazonaws.com/");
  // Compared as text, which also pins the member order and the absence of NextToken on a first
  // page.
  EXPECT_EQ(first.body, R"({"Path":"/app/","WithDecryption":true})");
  EXPECT_EQ(http.requests[1].body, R"({"Path":"/app/","WithDecryption":true,"NextToken":"t2"})");
  EXPECT_EQ(Header(first, "Content-Type"), kJson);
  EXPECT_EQ(Header(first, "X-Amz-Target"), "AmazonSSM.GetParametersByPath");
  EXPECT_EQ(Header(first, "Host"), "ssm.us-east-1.amazonaws.com");
  // No attempt failed, so the clock has not moved from its start.
  EXPECT_EQ(Header(first, "X-Amz-Date"), "20150830T123600Z");
  EXPECT_EQ(Header(first, "X-Amz-Security-Token"), kToken);
  // rfind with position 0 finds the text only at the very start, so a result of 0 means the header
  // begins with it. The signature itself is left to the verification below.
  EXPECT_EQ(
      Header(first, "Authorization")
          .rfind("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/ssm/aws4_request, "
                 "SignedHeaders=content-type;host;x-amz-date;x-amz-security-token;x-amz-target, "
                 "Signature=",
                 0),
      0u)
      << Header(first, "Authorization");

  const std::vector<std::string> required = {"content-type", "host", "x-amz-date",
                                             "x-amz-security-token", "x-amz-target"};
  // Both requests are verified, as their bodies, and so their signatures, differ.
  for (const auto& req : http.requests) {
    EXPECT_EQ(awstest::VerifyWithBotocore(req, "AKIDEXAMPLE", kSecret, kToken, "us-east-1", "ssm",
                                          required),
              "ok");
  }
  // And a wrong secret does not verify: the check has teeth.
  EXPECT_EQ(awstest::VerifyWithBotocore(first, "AKIDEXAMPLE", "other", kToken, "us-east-1", "ssm",
                                        required),
            "signature mismatch");
}

TEST_F(AwsSsmTest, WithoutSessionTokenAndWithAnEndpointOverride) {
  http.Then(200, "{}", {{"Content-Type", kJson}});
  auto client =
      Client({{"AWS_SESSION_TOKEN", ""}, {"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:4566/base"}});
  ASSERT_OK(client->GetParametersByPath({"/", true, std::nullopt}).err);
  const HttpRequest& r = http.requests.at(0);
  // The override's path is kept, and its port stays in Host, which is signed.
  EXPECT_EQ(r.url.String(), "http://127.0.0.1:4566/base");
  EXPECT_EQ(Header(r, "Host"), "127.0.0.1:4566");
  // An empty token must leave the header out altogether; the list checked next shows that it is
  // not signed either.
  EXPECT_EQ(Header(r, "X-Amz-Security-Token"), "<absent>");
  EXPECT_NE(
      Header(r, "Authorization").find("SignedHeaders=content-type;host;x-amz-date;x-amz-target,"),
      std::string::npos);
  EXPECT_EQ(awstest::VerifyWithBotocore(r, "AKIDEXAMPLE", kSecret, "", "us-east-1", "ssm",
                                        {"content-type", "host", "x-amz-date", "x-amz-target"}),
            "ok");
}

TEST_F(AwsSsmTest, ReadsParametersNullEntriesAndToken) {
  // Mixes the entry shapes a page may hold: a full one with an extra member, null, one with its
  // members in another order, and an empty object. The charset in the content type must not get
  // the page refused.
  http.Then(200,
            R"({"Parameters":[{"Name":"/a/i","Value":"eth0","Type":"String","Version":3},null,
                 {"Name":"/a/k","Type":"SecureString","Value":"s3cr3t"},{}],"NextToken":"n"})",
            {{"Content-Type", "application/x-amz-json-1.1; charset=utf-8"}});
  auto client = Client();
  auto out = client->GetParametersByPath({"/a/", true, std::nullopt});
  ASSERT_OK(out.err);
  // The null entry counts, so later entries keep their positions.
  ASSERT_EQ(out.value.Parameters.size(), 4u);
  EXPECT_EQ(out.value.Parameters[0]->Name, "/a/i");
  EXPECT_EQ(out.value.Parameters[0]->Value, "eth0");
  EXPECT_EQ(out.value.Parameters[0]->Type, "String");
  EXPECT_FALSE(out.value.Parameters[1].has_value());
  EXPECT_EQ(out.value.Parameters[2]->Type, "SecureString");
  // An empty object is a parameter without fields, unlike the null entry, which is no parameter at
  // all.
  EXPECT_FALSE(out.value.Parameters[3]->Name.has_value());
  EXPECT_EQ(out.value.NextToken, "n");
}

TEST_F(AwsSsmTest, EmptyBodyIsUnexpectedEof) {
  http.Then(200, "");
  EXPECT_EQ(Client()->GetParametersByPath({"/", true, std::nullopt}).err.message(),
            "unexpected EOF");
  // The empty answer is final: no second request.
  EXPECT_EQ(http.requests.size(), 1u);
}

TEST_F(AwsSsmTest, ErrorResponsesNameCodeOperationAndMessage) {
  struct Case {
    const char* name;
    long status;
    std::string body;
    Headers headers;
    // In the hostile case the limit of 512 applies to the escaped text: the two short lines with
    // their control characters are 12 characters raw and 14 escaped, which leaves 512 - 14 = 498
    // of the 600 m's before the "...".
    std::string want;
    // Requests expected: 3 where the failure is worth repeating, as that is the limit without
    // AWS_MAX_ATTEMPTS, and 1 where the first answer is final.
    std::size_t attempts;
  } cases[] = {
      {"access denied",
       400,
       R"({"__type":"AccessDeniedException","message":"User: arn:aws:iam::1:user/u is not authorized"})",
       {},
       "An error occurred (AccessDeniedException) when calling the GetParametersByPath operation: "
       "User: arn:aws:iam::1:user/u is not authorized",
       1},
      {"qualified type, Message",
       400,
       R"({"__type":"com.amazonaws.ssm#ParameterNotFound:http://internal/","Message":"gone"})",
       {},
       "An error occurred (ParameterNotFound) when calling the GetParametersByPath operation: gone",
       1},
      {"code from the header",
       400,
       "<html>no</html>",
       {{"x-amzn-ErrorType", "ValidationException:http://internal.amazon.com/"}},
       "An error occurred (ValidationException) when calling the GetParametersByPath operation: "
       "Bad Request",
       1},
      {"non-JSON 500",
       500,
       "<html>oops</html>",
       {},
       "An error occurred (500) when calling the GetParametersByPath operation: Internal Server "
       "Error",
       3},
      {"503 JSON",
       503,
       R"({"__type":"ServiceUnavailable","message":"busy"})",
       {},
       "An error occurred (ServiceUnavailable) when calling the GetParametersByPath operation: "
       "busy",
       3},
      {"throttled throughout",
       400,
       R"({"__type":"ThrottlingException","message":"Rate exceeded"})",
       {},
       "An error occurred (ThrottlingException) when calling the GetParametersByPath operation: "
       "Rate "
       "exceeded",
       3},
      {"forbidden proxy page",
       403,
       "<html>blocked</html>",
       {},
       "An error occurred (403) when calling the GetParametersByPath operation: Forbidden",
       1},
      {"hostile message",
       400,
       R"({"__type":"X\nY","message":"line1\nline2\u0007)" + std::string(600, 'm') + "\"}",
       {},
       "An error occurred (X\\nY) when calling the GetParametersByPath operation: "
       "line1\\nline2\\a" +
           std::string(512 - 14, 'm') + "...",
       1},
  };
  for (const auto& c : cases) {
    http = fake::ScriptedHttp();
    // Three answers are queued even where one is expected, so a needless retry gets an answer and
    // shows up in the request count.
    for (int i = 0; i < 3; ++i) http.Then(c.status, c.body, c.headers);
    auto err = Client()->GetParametersByPath({"/", true, std::nullopt}).err;
    EXPECT_EQ(err.message(), c.want) << c.name;
    EXPECT_EQ(http.requests.size(), c.attempts) << c.name;
  }
}

TEST_F(AwsSsmTest, MalformedSuccessBodiesAreClearErrorsWithoutTheirContent) {
  // Planted in six of the eight bodies, so that an error that quotes its input fails the test.
  const std::string secret = "s3cr3t-value";
  struct Case {
    const char* name;
    std::string body;
    std::string contentType;
    std::string why;  // after "malformed response (HTTP 200, N bytes): "
  } cases[] = {
      {"truncated", R"({"Parameters":[{"Name":"/k","Value":")" + secret, kJson,
       "not a JSON object"},
      {"array", "[\"" + secret + "\"]", kJson, "not a JSON object"},
      {"parameters not a list", R"({"Parameters":{"Value":")" + secret + "\"}}", kJson,
       "Parameters is not a list"},
      {"entry not an object", R"({"Parameters":[")" + secret + "\"]}", kJson,
       "Parameters[0] is not an object"},
      {"value not a text", R"({"Parameters":[{"Name":"/k","Value":{"v":")" + secret + "\"}}]}",
       kJson, "Parameters[0].Value is not a text"},
      {"token not a text", R"({"NextToken":7})", kJson, "NextToken is not a text"},
      {"deeply nested", std::string(4 << 20, '['), kJson, "not a JSON object"},
      {"wrong content type", "<html>" + secret + "</html>", "text/html", ""},
  };
  // The deeply nested case is 4 << 20, or 4194304, open brackets: the parser has to turn it down
  // without running out of stack.
  for (const auto& c : cases) {
    http = fake::ScriptedHttp();
    http.Then(200, c.body, {{"Content-Type", c.contentType}});
    auto err = Client()->GetParametersByPath({"/", true, std::nullopt}).err;
    std::string want = c.why.empty()
                           ? "GetParametersByPath: unexpected content type \"text/html\" (HTTP 200)"
                           : "GetParametersByPath: malformed response (HTTP 200, " +
                                 std::to_string(c.body.size()) + " bytes): " + c.why;
    EXPECT_EQ(err.message(), want) << c.name;
    EXPECT_EQ(err.message().find(secret), std::string::npos) << c.name;
    // Malformed pages are not fetched again.
    EXPECT_EQ(http.requests.size(), 1u) << c.name;
  }
}

TEST_F(AwsSsmTest, RetriesAreResignedWithBackoff) {
  // Two kinds of failure that are retried: a throttling answer, then a transport error marked
  // retryable.
  http.Then(400, R"({"__type":"ThrottlingException","message":"Rate exceeded"})")
      .ThenFail("POST https://ssm.us-east-1.amazonaws.com/: Connection timed out", true)
      .Then(200, R"({"Parameters":[{"Name":"/x","Value":"1"}]})", {{"Content-Type", kJson}});
  auto client = Client();
  auto out = client->GetParametersByPath({"/", true, std::nullopt});
  ASSERT_OK(out.err);
  EXPECT_EQ(out.value.Parameters.size(), 1u);
  ASSERT_EQ(http.requests.size(), 3u);
  EXPECT_EQ(slept, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000)}));
  // Each sleep moves the clock by a second, so the three attempts are dated 12:36:00, 12:36:01 and
  // 12:36:02. Equal dates or signatures would collapse in the sets and reveal a request sent again
  // without being signed anew.
  std::set<std::string> dates, signatures;
  for (const auto& r : http.requests) {
    dates.insert(Header(r, "X-Amz-Date"));
    signatures.insert(Header(r, "Authorization"));
  }
  EXPECT_EQ(dates.size(), 3u);
  EXPECT_EQ(signatures.size(), 3u);
}

TEST_F(AwsSsmTest, MaxAttemptsAndTransportErrors) {
  for (int i = 0; i < 5; ++i) http.Then(503, "");
  auto err =
      Client({{"AWS_MAX_ATTEMPTS", "5"}})->GetParametersByPath({"/", true, std::nullopt}).err;
  EXPECT_EQ(err.message(),
            "An error occurred (503) when calling the GetParametersByPath operation: Service "
            "Unavailable");
  EXPECT_EQ(http.requests.size(), 5u);
  // Five attempts have four gaps between them; no sleep follows the last failure.
  EXPECT_EQ(slept, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000),
                                              milliseconds(2000), milliseconds(4000)}));

  http = fake::ScriptedHttp();
  // `false` marks the failure as not retryable, so a single request is sent; the transport's text
  // gains only the operation's prefix.
  http.ThenFail("POST https://ssm.us-east-1.amazonaws.com/: response larger than 8388608 bytes",
                false);
  err = Client()->GetParametersByPath({"/", true, std::nullopt}).err;
  EXPECT_EQ(err.message(),
            "error calling the GetParametersByPath operation: POST "
            "https://ssm.us-east-1.amazonaws.com/: response larger than 8388608 bytes");
  EXPECT_EQ(http.requests.size(), 1u);
}

TEST_F(AwsSsmTest, ClockSkewIsCorrectedByTheDateHeaderOnce) {
  // The delimiter j is needed because the message itself contains )" which would end a plain raw
  // string. The two literals join into one JSON text.
  const std::string expired =
      R"j({"__type":"InvalidSignatureException","message":"Signature expired: 20150830T123600Z )j"
      R"j(is now earlier than 20150830T125100Z (20150830T130600Z - 15 min.)"})j";
  struct Case {
    const char* name;
    Headers headers;
    std::vector<std::string> wantDates;  // X-Amz-Date of each request
    bool ok;
  } cases[] = {
      {"server 30 minutes ahead",
       {{"Date", "Sun, 30 Aug 2015 13:06:00 GMT"}},
       {"20150830T123600Z", "20150830T130600Z"},
       true},
      {"server a day behind",
       {{"Date", "Sat, 29 Aug 2015 12:36:00 GMT"}},
       {"20150830T123600Z", "20150829T123600Z"},
       true},
      {"no Date: not retried", {}, {"20150830T123600Z"}, false},
      {"unreadable Date: not retried", {{"Date", "yesterday"}}, {"20150830T123600Z"}, false},
  };
  // A new client means a new session, so every case starts without a clock correction.
  for (const auto& c : cases) {
    http = fake::ScriptedHttp();
    Headers h = c.headers;
    h.emplace_back("Content-Type", kJson);
    // The first 200 answers the corrected request and the second the later call. Where no retry is
    // expected, both stay unused.
    http.Then(400, expired, h)
        .Then(200, "{}", {{"Content-Type", kJson}})
        .Then(200, "{}", {{"Content-Type", kJson}});
    auto client = Client();
    auto err = client->GetParametersByPath({"/", true, std::nullopt}).err;
    EXPECT_EQ(!err, c.ok) << c.name << ": " << err.message();
    std::vector<std::string> dates;
    for (const auto& r : http.requests) dates.push_back(Header(r, "X-Amz-Date"));
    // Compares the number of requests as well as their dates: 12:36 plus 30 minutes is 13:06, and
    // a day back is the same time on the 29th.
    EXPECT_EQ(dates, c.wantDates) << c.name;
    // Neither the corrected request nor a final failure waits for a backoff.
    EXPECT_TRUE(slept.empty()) << c.name;
    if (c.ok) {
      // Later calls keep the corrected clock.
      ASSERT_OK(client->GetParametersByPath({"/", true, std::nullopt}).err) << c.name;
      // The 200 answers carry no Date header, so this date can only come from the offset kept in
      // the session.
      EXPECT_EQ(Header(http.requests.back(), "X-Amz-Date"), c.wantDates.back()) << c.name;
    }
  }
}

TEST_F(AwsSsmTest, CredentialErrorsPassUnchangedWithoutARequest) {
  // With both variables empty there is nothing to sign with. The credentials are fetched before
  // the request is built, so nothing is sent, and the error text arrives without the operation's
  // prefix.
  auto err = Client({{"AWS_ACCESS_KEY_ID", ""}, {"AWS_SECRET_ACCESS_KEY", ""}})
                 ->GetParametersByPath({"/", true, std::nullopt})
                 .err;
  EXPECT_EQ(err.message(), "Unable to locate credentials");
  EXPECT_TRUE(http.requests.empty());
}

TEST_F(AwsSsmTest, InvalidUtf8PathIsAnError) {
  // The byte 0xFF never occurs in UTF-8, so the body cannot be written as JSON and no request
  // comes about.
  auto err = Client()->GetParametersByPath({"/\xff/", true, std::nullopt}).err;
  EXPECT_EQ(err.message(), "GetParametersByPath: the path is not valid UTF-8");
  EXPECT_TRUE(http.requests.empty());
}

TEST_F(AwsSsmTest, SettingsErrorsAreErrorsOfTheFirstCall) {
  // Making the session and the client reads nothing, so that a program can
  // make them at start and still print its version without a region.
  struct Case {
    const char* name;
    // Laid over the working defaults of Client(), so each case breaks a single setting.
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {"no region", {{"AWS_REGION", ""}}, "You must specify a region."},
      {"bad region",
       {{"AWS_REGION", "us east"}},
       "Provided region_name 'us east' doesn't match a supported format."},
      {"bad endpoint override",
       {{"AWS_ENDPOINT_URL", "http://u:p@h/"}},
       "invalid URL in AWS_ENDPOINT_URL: user information is not supported"},
      {"bad max attempts",
       {{"AWS_MAX_ATTEMPTS", "0"}},
       "invalid AWS_MAX_ATTEMPTS \"0\": must be a whole number from 1 to 9999"},
      {"missing profile",
       {{"AWS_PROFILE", "nope"}},
       "The config profile (nope) could not be found"},
      {"bad retry mode",
       {{"AWS_RETRY_MODE", "fast"}},
       "invalid AWS_RETRY_MODE \"fast\": must be legacy, standard or adaptive"},
  };
  for (const auto& c : cases) {
    http = fake::ScriptedHttp();
    // A usable answer waits, so a request that slipped past the settings error would succeed and
    // fail the comparison.
    http.Then(200, "{}", {{"Content-Type", kJson}});
    auto client = Client(c.env);
    ASSERT_TRUE(client) << c.name;
    EXPECT_EQ(client->GetParametersByPath({"/", true, std::nullopt}).err.message(), c.want)
        << c.name;
    EXPECT_TRUE(http.requests.empty()) << c.name;
    // The error stays until the setting is fixed; nothing half-made is kept.
    EXPECT_EQ(client->GetParametersByPath({"/", true, std::nullopt}).err.message(), c.want)
        << c.name;
  }
}

TEST_F(AwsSsmTest, ServerTextsNeverShowSecrets) {
  // A signature error that echoes the canonical request (with the session
  // token) and names the secret key, and one that quotes a SecureString value
  // read from an earlier page.
  const std::string token = kToken, secret = kSecret, value = "pg-passw0rd-for-prod";
  // The two cut cases place a secret across the 512 limit. The token starts at 500, so cutting
  // first would leave its first 12 characters in clear; the limit has to apply after redaction.
  struct Case {
    const char* name;
    std::string message;
  } cases[] = {
      {"canonical request",
       "Canonical request: POST / x-amz-security-token:" + token + " key " + secret},
      {"token across the cut", std::string(500, 'c') + token + std::string(50, 'd')},
      {"secret across the cut", std::string(505, 'c') + secret},
      {"SecureString value", "value " + value + " is not allowed"},
      {"start of the token, cut by the server", "token " + token.substr(0, 12)},
  };
  for (const auto& c : cases) {
    http = fake::ScriptedHttp();
    // The first page makes the session remember `value`; the second answer can then quote it.
    http.Then(200,
              R"({"Parameters":[{"Name":"/a/pw","Type":"SecureString","Value":")" + value +
                  R"("}],"NextToken":"n"})",
              {{"Content-Type", kJson}});
    nlohmann::json body = {{"__type", "InvalidSignatureException"}, {"message", c.message}};
    // Carries no Date header, so a clock correction cannot set off another round.
    http.Then(400, body.dump(), {{"Content-Type", kJson}});
    auto client = Client();
    ASSERT_OK(client->GetParametersByPath({"/a/", true, std::nullopt}).err) << c.name;
    auto err = client->GetParametersByPath({"/a/", true, "n"}).err;
    const std::string text = err.message();
    EXPECT_EQ(text.rfind("An error occurred (InvalidSignatureException) when calling the "
                         "GetParametersByPath operation: ",
                         0),
              0u)
        << c.name << ": " << text;
    // Only the start of "<sensitive>" is asked for because the secret in the third case begins at
    // 505: 512 - 505 leaves room for 7 characters, exactly "<sensit".
    EXPECT_NE(text.find("<sensit"), std::string::npos) << c.name << ": " << text;
    // Eight characters are enough to notice a leaked beginning as well as a whole secret.
    for (const std::string& s : {token, secret, value}) {
      EXPECT_EQ(text.find(s.substr(0, 8)), std::string::npos) << c.name << ": " << text;
    }
  }
}

// Header values a server sends reach messages redacted and escaped, in the
// letter case they were sent in.
TEST_F(AwsSsmTest, ServerHeaderValuesInErrorsAreRedactedAndEscaped) {
  const std::string token = kToken;
  struct Case {
    const char* name;
    long status;
    // The 13 in the escape case is the literal's length, given because it holds a NUL at which a
    // plain construction from it would stop.
    Headers headers;
    std::string err;
  } cases[] = {
      {"content type in its own letter case",
       200,
       {{"Content-Type", "Text/HTML; charset=utf-8"}},
       "GetParametersByPath: unexpected content type \"Text/HTML\" (HTTP 200)"},
      {"secret in a content type",
       200,
       {{"Content-Type", "text/" + token}},
       "GetParametersByPath: unexpected content type \"text/<sensitive>\" (HTTP 200)"},
      {"escapes in a content type",
       200,
       {{"Content-Type", std::string("text/x\x1b[0m\x07\0z", 13)}},
       "GetParametersByPath: unexpected content type \"text/x\\x1b[0m\\a\\x00z\" (HTTP 200)"},
      {"error type header",
       400,
       {{"X-Amzn-Errortype", "Bad\x1b[0m\r" + token + ":http://internal/"}},
       "An error occurred (Bad\\x1b[0m\\r<sensitive>) when calling the GetParametersByPath "
       "operation: Bad Request"},
  };
  for (const auto& c : cases) {
    http = fake::ScriptedHttp();
    // A 200 needs a body here, as an empty one returns before the content type is looked at. The
    // 400 has none, so its code must come from the header.
    http.Then(c.status, c.status == 200 ? "{}" : "", c.headers);
    // Only one answer is queued, hence the single attempt.
    auto err =
        Client({{"AWS_MAX_ATTEMPTS", "1"}})->GetParametersByPath({"/", true, std::nullopt}).err;
    EXPECT_EQ(err.message(), c.err) << c.name;
  }
}

// So do texts of an error body.
TEST_F(AwsSsmTest, ServerBodyTextInErrorsIsRedactedAndEscaped) {
  const std::string token = kToken;
  struct Case {
    const char* name;
    // Built as JSON values so that dump() writes control characters as escapes and the client's
    // parser brings the raw bytes back. The 8 counts the literal with its NUL.
    nlohmann::json body;
    std::string err;
  } cases[] = {
      {"line breaks in the message",
       {{"__type", "ValidationException"}, {"message", "bad\r\nFATAL forged line"}},
       "An error occurred (ValidationException) when calling the GetParametersByPath operation: "
       "bad\\r\\nFATAL forged line"},
      {"NUL and an escape sequence in the message",
       {{"__type", "ValidationException"}, {"Message", std::string("a\0b\x1b[2Jc", 8)}},
       "An error occurred (ValidationException) when calling the GetParametersByPath operation: "
       "a\\x00b\\x1b[2Jc"},
      {"secret between escapes",
       {{"__type", "ValidationException"}, {"message", "\t" + token + "\x7f"}},
       "An error occurred (ValidationException) when calling the GetParametersByPath operation: "
       "\\t<sensitive>\\x7f"},
      {"code",
       {{"__type", "com.amazonaws.ssm#Odd\nCode"}, {"message", "m"}},
       "An error occurred (Odd\\nCode) when calling the GetParametersByPath operation: m"},
  };
  for (const auto& c : cases) {
    http = fake::ScriptedHttp();
    http.Then(400, c.body.dump(), {{"Content-Type", kJson}});
    auto err =
        Client({{"AWS_MAX_ATTEMPTS", "1"}})->GetParametersByPath({"/", true, std::nullopt}).err;
    // In the last case the code is cut at '#' before it is escaped, so the qualifier is gone from
    // the text.
    EXPECT_EQ(err.message(), c.err) << c.name;
  }
}

}  // namespace
}  // namespace aws
