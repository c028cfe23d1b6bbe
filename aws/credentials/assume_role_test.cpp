// Assumed roles from profiles over a recording HTTP seam: which credentials
// sign which AssumeRole call, chains, loops and the settings' errors.
#include "aws/credentials/assume_role.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "aws/testing/fakes.hpp"
#include "aws/testing/test_support.hpp"
#include "core/result/testing/assert_ok.hpp"

namespace aws {
namespace {

using awstest::WriteFile;

// STS answers every AssumeRole with keys ROLE1, ROLE2, ... in call order;
// the container endpoint (a URL ending in /creds) with CONTAINER keys.
class FakeSts : public HttpClient {
 public:
  // Records the request before choosing an answer, so `requests` holds container calls as well as
  // STS calls, in the order they were made.
  HttpResult Do(const HttpRequest& req) override {
    requests.push_back(req);
    HttpResult r;
    r.response.status = 200;
    // The container answer is JSON with the token under "Token", unlike the XML of STS, and has no
    // expiration.
    if (req.url.path.ends_with("/creds")) {
      r.response.body = R"({"AccessKeyId":"CONTAINER","SecretAccessKey":"c","Token":"t"})";
      return r;
    }
    // Counted after the container branch has returned, so fetching container keys does not shift
    // the numbering: the first role call gives ROLE1 even when a container call came before it.
    ++calls;
    r.response.body =
        "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ROLE" +
        std::to_string(calls) +
        "</AccessKeyId><SecretAccessKey>s</SecretAccessKey><SessionToken>t</SessionToken>"
        "<Expiration>2030-01-01T00:00:00Z</Expiration></Credentials></AssumeRoleResult></"
        "AssumeRoleResponse>";
    return r;
  }
  std::vector<HttpRequest> requests;
  int calls = 0;
};

// Matches the name exactly, case included, and gives an empty string when the header is absent.
std::string HeaderOf(const HttpRequest& req, const std::string& name) {
  for (const auto& [k, v] : req.headers) {
    if (k == name) return v;
  }
  return "";
}

// "AKID role-name" for each STS call: who signed for which role.
std::vector<std::string> StsCalls(const FakeSts& sts) {
  // Reads the signer from the signature and the role from the body, so the result shows what was
  // really sent rather than what the profile asked for.
  std::vector<std::string> out;
  for (const auto& req : sts.requests) {
    // Container requests carry no role, so they are left out and the list lines up with the
    // numbering of the ROLE keys.
    if (req.url.path.find("/creds") != std::string::npos) continue;
    std::string auth = HeaderOf(req, "Authorization");
    // 11 is the length of "Credential=". From
    // "Credential=AKBASE/20231114/eu-west-1/sts/aws4_request" the text up to the first slash is
    // AKBASE.
    auto b = auth.find("Credential=") + 11;
    std::string who = auth.substr(b, auth.find('/', b) - b);
    // 7 is the length of "role%2F", the slash being encoded in the form body. From
    // "...role%2Fr1&RoleSessionName=..." this takes "r1", stopping at the next field.
    auto r = req.body.find("role%2F") + 7;
    out.push_back(who + " " + req.body.substr(r, req.body.find('&', r) - r));
  }
  return out;
}

// The fake is shared so that its recorded requests outlive the context that ResolveProfile builds
// and drops.
struct Resolved {
  FoundCredentials found;
  std::shared_ptr<FakeSts> sts;
};

// Writes both shared files, then loads and resolves them as one step. Each call replaces the files
// of the call before and starts a new FakeSts, so cases do not see each other's profiles and role
// keys begin again at ROLE1.
Resolved ResolveProfile(const std::string& config, const std::string& credentials,
                        std::map<std::string, std::string> env,
                        const std::string& region = "eu-west-1") {
  WriteFile(awstest::ConfigPath(), config);
  WriteFile(awstest::CredentialsPath(), credentials);
  auto sts = std::make_shared<FakeSts>();
  // 1700000000 is 2023-11-14 22:13:20 UTC. The default session name and the date in the signature
  // scope both follow from it, and other tests here compare against them.
  fake::FakeClock clock(std::chrono::system_clock::from_time_t(1700000000));
  Secrets secrets;
  CredentialsContext ctx(awstest::TestSeams(awstest::TestEnv(std::move(env)), clock), *sts,
                         secrets);
  ctx.region = region;
  auto shared = LoadSharedConfig(ctx.seams.env);
  // A load error is returned in the same place as a resolution error, so a case can expect either
  // through `found.err`.
  if (shared.err) return {{std::nullopt, shared.err}, sts};
  ctx.shared = shared.value;
  return {FromSharedFiles(ctx), sts};
}

// Each case gives the two files and the environment, then checks who signed for which role and
// what error came out. In a chain the calls run from the far end: base keys sign for r2, and the
// ROLE1 keys that yields sign for r1.
TEST(AwsProfileRoles, SourcesChainsAndLoops) {
  const std::string process = awstest::Home() + "/creds.sh";
  // The process prints long-term keys, with neither a session token nor an expiration, so its
  // AKPROC id can be recognised as the signer of the role call.
  WriteFile(
      process,
      "#!/bin/sh\necho '{\"Version\":1,\"AccessKeyId\":\"AKPROC\",\"SecretAccessKey\":\"p\"}'\n");
  // The profile names the script itself as the command, so it needs the execute bit.
  chmod(process.c_str(), 0700);
  // Ends right after the equals sign so that each case appends its own access key id. That id is
  // what StsCalls later reports as the signer, which tells apart keys from different profiles.
  const std::string keysOf = "aws_secret_access_key = x\naws_access_key_id = ";
  struct Case {
    const char* name;
    std::string config;
    std::string credentials;
    std::map<std::string, std::string> env;
    std::vector<std::string> calls;  // "signer role" per AssumeRole call, in order
    // Empty when the case should succeed. The failing cases all list no calls, so they also check
    // that a bad profile is refused before STS is asked.
    std::string err;
  } cases[] = {
      {"source profile with keys",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = base\n",
       "[base]\n" + keysOf + "AKBASE\n",
       {},
       {"AKBASE r1"},
       ""},
      {"source keys in the config file",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = base\n[profile base]\n" +
           keysOf + "AKCFG\n",
       "",
       {},
       {"AKCFG r1"},
       ""},
      {"a chain of roles",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = mid\n"
       "[profile mid]\nrole_arn = arn:aws:iam::1:role/r2\nsource_profile = base\n",
       "[base]\n" + keysOf + "AKBASE\n",
       {},
       {"AKBASE r2", "ROLE1 r1"},
       ""},
      {"a source profile's keys win over its role",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = mid\n"
       "[profile mid]\nrole_arn = arn:aws:iam::1:role/r2\nsource_profile = base\n",
       "[mid]\n" + keysOf + "AKMID\n",
       {},
       {"AKMID r1"},
       ""},
      {"the first profile's role wins over its keys",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = app\n",
       "[app]\n" + keysOf + "AKAPP\n",
       {},
       {"AKAPP r1"},
       ""},
      {"a source profile with a process",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = base\n"
       "[profile base]\ncredential_process = " +
           process + "\n",
       "",
       {},
       {"AKPROC r1"},
       ""},
      {"credential_source Environment",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\ncredential_source = Environment\n",
       "",
       {{"AWS_ACCESS_KEY_ID", "AKENV"}, {"AWS_SECRET_ACCESS_KEY", "e"}},
       {"AKENV r1"},
       ""},
      {"credential_source EcsContainer",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\ncredential_source = EcsContainer\n",
       "",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:1/creds"}},
       {"CONTAINER r1"},
       ""},
      {"credential_source with nothing there",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\ncredential_source = Environment\n",
       "",
       {},
       {},
       "the config profile (app): credential_source Environment found no credentials"},
      {"credential_source unknown",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\ncredential_source = Ec2\n",
       "",
       {},
       {},
       "the config profile (app) has credential_source \"Ec2\"; expected Environment, "
       "Ec2InstanceMetadata "
       "or EcsContainer"},
      {"both sources",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = base\ncredential_source "
       "= Environment\n",
       "[base]\n" + keysOf + "AKBASE\n",
       {},
       {},
       "the config profile (app) sets both source_profile and credential_source; give only one"},
      {"no source",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\n",
       "",
       {},
       {},
       "the config profile (app) has role_arn but neither source_profile nor credential_source"},
      {"a missing source profile",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = gone\n",
       "",
       {},
       {},
       "the config profile (app) names source_profile gone, which could not be found"},
      {"a source profile without credentials",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = base\n[profile "
       "base]\nregion = x\n",
       "",
       {},
       {},
       "the config profile (base), source_profile of (app), has no credentials"},
      {"a loop",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = mid\n"
       "[profile mid]\nrole_arn = arn:aws:iam::1:role/r2\nsource_profile = last\n"
       "[profile last]\nrole_arn = arn:aws:iam::1:role/r3\nsource_profile = app\n",
       "",
       {},
       {},
       "the config profiles form a source_profile loop: app -> mid -> last -> app"},
      {"naming itself without keys",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = app\n",
       "",
       {},
       {},
       "the config profiles form a source_profile loop: app -> app"},
      {"a later profile naming itself",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = mid\n"
       "[profile mid]\nrole_arn = arn:aws:iam::1:role/r2\nsource_profile = mid\n",
       "",
       {},
       {},
       "the config profiles form a source_profile loop: app -> mid -> mid"},
      {"SSO in a source profile",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = base\n[profile "
       "base]\nsso_session = corp\n",
       "",
       {},
       {},
       "the config profile (base) uses sso_session, which is not supported; give the profile "
       "aws_access_key_id and aws_secret_access_key or use another credential source"},
      {"MFA",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = base\nmfa_serial = "
       "arn:mfa\n",
       "[base]\n" + keysOf + "AKBASE\n",
       {},
       {},
       "the config profile (app) uses mfa_serial, which is not supported; give the profile "
       "aws_access_key_id and aws_secret_access_key or use another credential source"},
      {"an sts_regional_endpoints that is neither regional nor legacy",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = base\n"
       "sts_regional_endpoints = global\n",
       "[base]\n" + keysOf + "AKBASE\n",
       {},
       {},
       "invalid sts_regional_endpoints of the config profile (app) \"global\": must be regional "
       "or legacy"},
      {"a bad AWS_STS_REGIONAL_ENDPOINTS wins over the profile's",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = base\n"
       "sts_regional_endpoints = legacy\n",
       "[base]\n" + keysOf + "AKBASE\n",
       {{"AWS_STS_REGIONAL_ENDPOINTS", "Legacy"}},
       {},
       "invalid AWS_STS_REGIONAL_ENDPOINTS \"Legacy\": must be regional or legacy"},
      {"a bad duration",
       "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = base\nduration_seconds "
       "= 899\n",
       "[base]\n" + keysOf + "AKBASE\n",
       {},
       {},
       "the config profile (app) has duration_seconds \"899\"; expected a whole number of seconds "
       "from 900 "
       "to 43200"},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    // Makes app the first profile, the one whose role wins over its own keys. For the profiles
    // reached through source_profile the order is the reverse: keys win over a role.
    env["AWS_PROFILE"] = "app";
    env["PATH"] = "/usr/bin:/bin";
    auto r = ResolveProfile(c.config, c.credentials, env);
    // Compared for successful cases as well, where the message has to be empty.
    EXPECT_EQ(r.found.err.message(), c.err) << c.name;
    // Checked whether or not the case fails, since a loop or a bad setting found only after a role
    // call would still give the right error text.
    EXPECT_EQ(StsCalls(*r.sts), c.calls) << c.name;
    if (c.err.empty()) {
      // Stops the test here when there is no value, because the lines below dereference it.
      ASSERT_TRUE(r.found.value.has_value()) << c.name;
      // The credentials returned must come from the last call. For the chain of two roles that is
      // ROLE2, with ROLE1 used only to sign for it.
      EXPECT_EQ(r.found.value->AccessKeyId, "ROLE" + std::to_string(c.calls.size())) << c.name;
      EXPECT_EQ(r.found.value->Source, "assume-role") << c.name;
      EXPECT_TRUE(r.found.value->CanExpire) << c.name;
    }
  }
}

// Follows the settings of one profile into the request: the URL, the form body byte for byte, and
// the region and service it is signed for.
TEST(AwsProfileRoles, RequestCarriesTheProfileSettings) {
  // The session name ends in the fake clock's seconds, and 3600 is the duration used when the
  // profile sets none.
  const std::string defaults =
      "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A1%3Arole%2Fr1"
      "&RoleSessionName=bw-dump-1700000000&DurationSeconds=3600";
  const std::string legacy = "sts_regional_endpoints = legacy\n";
  const std::string global = "https://sts.amazonaws.com/";
  struct Case {
    const char* name;
    std::string settings;
    std::map<std::string, std::string> env;
    std::string region;
    std::string url;
    std::string body;
    // Kept apart from the URL because the two can differ: under legacy the region eu-west-1 is
    // signed as us-east-1, while a configured local endpoint is still signed for the region given.
    std::string scope;  // region/service of the signature
  } cases[] = {
      {"defaults",
       "",
       {},
       "eu-west-1",
       "https://sts.eu-west-1.amazonaws.com/",
       defaults,
       "eu-west-1/sts"},
      {"all settings",
       "role_session_name = ci job\nexternal_id = ext&1\nduration_seconds = 43200\n",
       {{"AWS_ENDPOINT_URL_STS", "http://127.0.0.1:9/sts"}},
       "eu-west-1",
       "http://127.0.0.1:9/sts",
       "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A1%3Arole%2Fr1"
       "&RoleSessionName=ci%20job&DurationSeconds=43200&ExternalId=ext%261",
       "eu-west-1/sts"},
      // sts_regional_endpoints: the global endpoint, signed for us-east-1,
      // only for legacy and a region that had it.
      {"regional, said so",
       "sts_regional_endpoints = regional\n",
       {},
       "us-east-1",
       "https://sts.us-east-1.amazonaws.com/",
       defaults,
       "us-east-1/sts"},
      {"legacy in the profile", legacy, {}, "eu-west-1", global, defaults, "us-east-1/sts"},
      {"legacy in the variable",
       "",
       {{"AWS_STS_REGIONAL_ENDPOINTS", "legacy"}},
       "ap-southeast-2",
       global,
       defaults,
       "us-east-1/sts"},
      {"legacy, a region that never had the global endpoint",
       legacy,
       {},
       "eu-south-1",
       "https://sts.eu-south-1.amazonaws.com/",
       defaults,
       "eu-south-1/sts"},
      {"the variable wins",
       legacy,
       {{"AWS_STS_REGIONAL_ENDPOINTS", "regional"}},
       "us-west-2",
       "https://sts.us-west-2.amazonaws.com/",
       defaults,
       "us-west-2/sts"},
      {"a configured endpoint wins over legacy",
       legacy,
       {{"AWS_ENDPOINT_URL_STS", "http://127.0.0.1:9/sts"}},
       "us-east-2",
       "http://127.0.0.1:9/sts",
       defaults,
       "us-east-2/sts"},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    env["AWS_PROFILE"] = "app";
    // The case's settings are appended to the [profile app] section, so each has to be a full line
    // ending in a line break.
    auto r = ResolveProfile(
        "[profile app]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = base\n" + c.settings,
        "[base]\naws_access_key_id = AKBASE\naws_secret_access_key = x\n", env, c.region);
    // Asserted rather than expected, since a failed resolution may leave no request to look at.
    ASSERT_OK(r.found.err) << c.name;
    // Exactly one request means neither a retry nor a further role, and it makes the index below
    // valid.
    ASSERT_EQ(r.sts->requests.size(), 1u) << c.name;
    const auto& req = r.sts->requests[0];
    EXPECT_EQ(req.method, "POST") << c.name;
    EXPECT_EQ(req.url.String(), c.url) << c.name;
    // Compares the whole body, so the order of fields counts: ExternalId comes last and is absent
    // when unset. A space in the session name is sent as %20, not as a plus sign.
    EXPECT_EQ(req.body, c.body) << c.name;
    EXPECT_EQ(HeaderOf(req, "Content-Type"), "application/x-www-form-urlencoded; charset=utf-8")
        << c.name;
    // 20231114 is the fake clock's day. The slashes on both sides make the scope match whole, so a
    // longer region name ending the same way would not pass.
    EXPECT_NE(HeaderOf(req, "Authorization").find("/20231114/" + c.scope + "/aws4_request"),
              std::string::npos)
        << c.name;
  }
}

// Moves the clock towards the expiry to see when the cache stops reusing its keys: still reused 6
// minutes before, replaced 4 minutes before.
TEST(AwsProfileRoles, TheCacheAssumesTheRoleAgainBeforeItExpires) {
  // No AWS_PROFILE is passed in this test, so the role is put in the default profile.
  WriteFile(awstest::ConfigPath(),
            "[default]\nrole_arn = arn:aws:iam::1:role/r1\nsource_profile = base\n");
  WriteFile(awstest::CredentialsPath(),
            "[base]\naws_access_key_id = AKBASE\naws_secret_access_key = x\n");
  // Has to stay equal to the Expiration that FakeSts writes, or the minutes counted back from it
  // below lose their meaning.
  auto expiry =
      std::chrono::system_clock::from_time_t(1893456000);  // 2030-01-01, as FakeSts answers
  fake::FakeClock clock(expiry - std::chrono::minutes(10));
  FakeSts sts;
  Secrets secrets;
  CredentialsContext ctx(awstest::TestSeams(awstest::TestEnv(), clock), sts, secrets);
  ctx.region = "eu-west-1";
  ctx.shared = LoadSharedConfig(ctx.seams.env).value;
  // Built once and asked three times. The clock is moved between the calls, and the cache is
  // expected to notice without being rebuilt.
  CredentialsCache cache(ctx);
  EXPECT_EQ(cache.Get().value.AccessKeyId, "ROLE1");
  clock.wall = expiry - std::chrono::minutes(6);
  // The same key as before shows that no second role call was made, since each call hands out a
  // new number.
  EXPECT_EQ(cache.Get().value.AccessKeyId, "ROLE1");
  clock.wall = expiry - std::chrono::minutes(4);
  EXPECT_EQ(cache.Get().value.AccessKeyId, "ROLE2");
  // The renewal is signed with the base keys again. Signing with the cached role keys would show
  // up as "ROLE1 r1" in the second entry.
  EXPECT_EQ(StsCalls(sts), (std::vector<std::string>{"AKBASE r1", "AKBASE r1"}));
}

// Calls CallSts directly, without profiles or signing, to check what it does with texts the server
// controls, both in errors and in credentials.
TEST(AwsCallSts, ServerTextsAreRedactedAndEscapedAndUnsendableKeysRefused) {
  const std::string secret = "sts-echoed-secret-0123456789";
  Secrets secrets;
  // The secret has to be remembered before the call: that is how the error text knows to put
  // <sensitive> in its place.
  secrets.Remember(secret);
  // Fills in everything but the two values under test, so an answer built here is complete and can
  // be refused only for the characters in them.
  auto creds = [](const std::string& ak, const std::string& token) {
    return "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>" + ak +
           "</AccessKeyId><SecretAccessKey>s</SecretAccessKey><SessionToken>" + token +
           "</SessionToken><Expiration>2030-01-01T00:00:00Z</Expiration></Credentials>"
           "</AssumeRoleResult></AssumeRoleResponse>";
  };
  struct Case {
    const char* name;
    // Picks the path through CallSts: 403 leads to the error texts, 200 to the parsing and
    // checking of credentials.
    long status;
    std::string body;
    // The backslashes are doubled because the expected text holds the visible characters \r\n, not
    // a real line break. The references &#13; and &#10; are decoded from the XML first and then
    // escaped, so a forged message stays on one line.
    std::string err;
  } cases[] = {
      {"line breaks in the code and message", 403,
       "<ErrorResponse><Error><Code>AccessDenied&#13;&#10;x</Code><Message>no&#10;FATAL "
       "forged</Message></Error></ErrorResponse>",
       "An error occurred (AccessDenied\\r\\nx) when calling the AssumeRole operation: "
       "no\\nFATAL forged"},
      {"escape sequence, NUL and a secret", 403,
       "<Error><Code>Denied</Code><Message>\x1b[31m&#0;" + secret + "</Message></Error>",
       "An error occurred (Denied) when calling the AssumeRole operation: "
       "\\x1b[31m\\x00<sensitive>"},
      {"access key id that would split a header", 200, creds("AK&#13;&#10;X-Evil: 1", "t"),
       "malformed AssumeRole response: AccessKeyId contains a line break or another control "
       "character"},
      {"session token with NUL", 200, creds("AK", "t&#0;"),
       "malformed AssumeRole response: SessionToken contains a line break or another control "
       "character"},
  };
  for (const auto& c : cases) {
    fake::ScriptedHttp http;
    // One answer is enough, as none of these outcomes is meant to be retried.
    http.Then(c.status, c.body);
    CredentialsContext ctx(awstest::TestSeams(awstest::TestEnv(), fake::NoSleep()), http, secrets);
    // CallSts takes the request as the callback makes it, apart from the timeouts it sets, so an
    // unsigned one will do here.
    auto r = CallSts(ctx, "AssumeRole", "assume-role", [] {
      HttpRequest req;
      req.url = awstest::TestUrl("http://127.0.0.1:9/");
      return req;
    });
    EXPECT_EQ(r.err.message(), c.err) << c.name;
    // Neither an access refusal nor a malformed answer with status 200 may lead to another
    // attempt.
    EXPECT_EQ(http.requests.size(), 1u) << c.name;
  }
}

// Covers both bounds and the values next to them. The last two inputs show the length limit:
// "000900" has six digits and gives 900, while "0000900" has seven and is refused although its
// value is the same.
TEST(AwsParseRoleDuration, Table) {
  struct Case {
    const char* in;
    int want;  // 0: rejected
  } cases[] = {{"900", 900}, {"3600", 3600},    {"43200", 43200}, {"899", 0},
               {"43201", 0}, {"", 0},           {"1h", 0},        {"-900", 0},
               {" 900", 0},  {"9999999999", 0}, {"000900", 900},  {"0000900", 0}};
  for (const auto& c : cases) {
    // 0 can stand for a refusal because the smallest duration accepted is 900.
    EXPECT_EQ(ParseRoleDuration(c.in).value_or(0), c.want) << c.in;
  }
}

}  // namespace
}  // namespace aws
