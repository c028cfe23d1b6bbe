/*
 * Tests the environment and file sources, the whole chain, the cache and the time parser without a
 * network: ScriptedHttp plays back queued answers and records the requests, and a FakeClock shows
 * the time a test sets. Profiles are written with WriteFile and parsed by LoadSharedConfig before
 * a context gets them. The tables compare complete error messages, so rewording one in the sources
 * means changing it here too. An empty expected error stands for success and for nothing found
 * alike, which is why the value is checked separately.
 */
#include "aws/credentials/credentials.hpp"

#include <gtest/gtest.h>

#include "aws/testing/fakes.hpp"
#include "aws/testing/test_support.hpp"
#include "core/result/testing/assert_ok.hpp"

namespace aws {
namespace {

using awstest::TestEnv;
using awstest::WriteFile;

// Covers the three outcomes of the source: credentials, nothing, and an error for half a pair. The
// "secret only" row sets the access key to an empty string and expects it to be reported missing,
// so an empty variable has to count as unset.
TEST(AwsFromEnvironment, FullPartialAndAbsent) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool found;
    const char* err;
  } cases[] = {
      {"none", {}, false, ""},
      {"token alone", {{"AWS_SESSION_TOKEN", "T"}}, false, ""},
      {"keys", {{"AWS_ACCESS_KEY_ID", "AK"}, {"AWS_SECRET_ACCESS_KEY", "SK"}}, true, ""},
      {"key only",
       {{"AWS_ACCESS_KEY_ID", "AK"}},
       false,
       "Partial credentials found in env, missing: AWS_SECRET_ACCESS_KEY"},
      {"secret only",
       {{"AWS_SECRET_ACCESS_KEY", "SK"}, {"AWS_ACCESS_KEY_ID", ""}},
       false,
       "Partial credentials found in env, missing: AWS_ACCESS_KEY_ID"},
  };
  for (const auto& c : cases) {
    auto r = FromEnvironment(MapEnv(c.env));
    EXPECT_EQ(r.err.message(), c.err) << c.name;
    EXPECT_EQ(r.value.has_value(), c.found) << c.name;
    // "SK" is the secret's value in the table. The variable names contain "S_K" but not "SK", so a
    // match could only come from a leaked value.
    EXPECT_EQ(r.err.message().find("SK"), std::string::npos) << c.name;
  }
  // The table checks only whether something was found; this call checks that each value lands in
  // its own field.
  auto withToken = FromEnvironment(MapEnv(
      {{"AWS_ACCESS_KEY_ID", "AK"}, {"AWS_SECRET_ACCESS_KEY", "SK"}, {"AWS_SESSION_TOKEN", "T"}}));
  ASSERT_TRUE(withToken.value.has_value());
  EXPECT_EQ(withToken.value->AccessKeyId, "AK");
  EXPECT_EQ(withToken.value->SecretAccessKey, "SK");
  EXPECT_EQ(withToken.value->SessionToken, "T");
  EXPECT_EQ(withToken.value->Source, "env");
}

// Runs the shared-files source alone, so that no other source of the chain can answer in its
// place. `env` goes through TestEnv, for example to select a profile with AWS_PROFILE. A config
// that fails to load is reported in the same way as an error of the source.
FoundCredentials FromFiles(std::map<std::string, std::string> env = {}) {
  // The context keeps references to `http` and `secrets`, so both are declared before it and live
  // until the call has returned.
  fake::ScriptedHttp http;
  Secrets secrets;
  CredentialsContext ctx(awstest::TestSeams(TestEnv(std::move(env)), fake::NoSleep()), http,
                         secrets);
  auto shared = LoadSharedConfig(ctx.seams.env);
  if (shared.err) return {std::nullopt, shared.err};
  ctx.shared = shared.value;
  return FromSharedFiles(ctx);
}

// The default profile has keys in both files, and those of the credentials file must win. The dev
// profile is in the config file alone and shows that this file is still consulted.
TEST(AwsFromSharedFiles, CredentialsFileThenConfigFile) {
  WriteFile(awstest::CredentialsPath(),
            "[default]\naws_access_key_id = AK1\naws_secret_access_key = SK1\n"
            "aws_session_token = T1\n");
  WriteFile(awstest::ConfigPath(),
            "[default]\naws_access_key_id = AK2\naws_secret_access_key = SK2\n"
            "[profile dev]\naws_access_key_id = AK3\naws_secret_access_key = SK3\n");
  auto def = FromFiles();
  ASSERT_OK(def.err);
  ASSERT_TRUE(def.value.has_value());
  EXPECT_EQ(def.value->AccessKeyId, "AK1");
  EXPECT_EQ(def.value->SessionToken, "T1");
  EXPECT_EQ(def.value->Source, "shared-credentials-file");

  auto dev = FromFiles({{"AWS_PROFILE", "dev"}});
  ASSERT_TRUE(dev.value.has_value());
  EXPECT_EQ(dev.value->AccessKeyId, "AK3");
  // The token T1 belongs to the default profile and must not be mixed with the keys of dev.
  EXPECT_EQ(dev.value->SessionToken, "");
  EXPECT_EQ(dev.value->Source, "config-file");
}

// A profile with half a key pair, or one that relies on web identity or SSO, must end in an error
// that names the setting at fault. The last row is the contrast: the selected profile merely has
// no keys, which gives neither a value nor an error, although another profile has a key.
TEST(AwsFromSharedFiles, PartialAndUnsupportedProfilesAreErrors) {
  struct Case {
    const char* name;
    const char* credentials;
    const char* config;
    const char* err;
  } cases[] = {
      {"partial", "[default]\naws_access_key_id = AK\n", "",
       "Partial credentials found in shared-credentials-file, missing: aws_secret_access_key"},
      {"partial in config", "", "[default]\naws_secret_access_key = SK\n",
       "Partial credentials found in config-file, missing: aws_access_key_id"},
      {"web identity", "",
       "[default]\nrole_arn = arn:aws:iam::1:role/r\nweb_identity_token_file = /t\n",
       "the config profile (default) uses web_identity_token_file, which is not supported; give "
       "the "
       "profile aws_access_key_id and aws_secret_access_key or use another credential source"},
      {"sso", "", "[default]\nsso_session = corp\nsso_account_id = 1\n",
       "the config profile (default) uses sso_session, which is not supported; give the profile "
       "aws_access_key_id and aws_secret_access_key or use another credential source"},
      {"legacy sso", "", "[default]\nsso_start_url = https://x\n",
       "the config profile (default) uses sso_start_url, which is not supported; give the profile "
       "aws_access_key_id and aws_secret_access_key or use another credential source"},
      {"nothing", "[other]\naws_access_key_id = AK\n", "[default]\nregion = us-east-1\n", ""},
  };
  for (const auto& c : cases) {
    // Both files are rewritten for each case, with empty text where a row has none; otherwise a
    // profile from the row before would still be there.
    WriteFile(awstest::CredentialsPath(), c.credentials);
    WriteFile(awstest::ConfigPath(), c.config);
    auto r = FromFiles();
    EXPECT_EQ(r.err.message(), c.err) << c.name;
    EXPECT_FALSE(r.value.has_value()) << c.name;
  }
}

// The access key id and session token go out as header values: a line
// break or NUL in one is refused before any request, naming the setting and
// never showing the value.
TEST(AwsCredentials, KeysThatCannotBeSentAreRefusedNamingTheSetting) {
  // Sent as it is, this value would end its header line and start a second header.
  const std::string injected = "AK\r\nX-Evil: 1";
  // The length is given because the constructor from a plain literal would stop at the NUL and
  // leave just "T".
  const std::string withNul("T\0x", 3);
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    // These are strings and not char pointers, so that the NUL in `withNul` gets into the file
    // contents.
    std::string credentials;
    std::string config;
    std::string err;
  } cases[] = {
      {"AWS_ACCESS_KEY_ID",
       {{"AWS_ACCESS_KEY_ID", injected}, {"AWS_SECRET_ACCESS_KEY", "SK"}},
       "",
       "",
       "AWS_ACCESS_KEY_ID contains a line break or another control character"},
      {"AWS_SESSION_TOKEN",
       {{"AWS_ACCESS_KEY_ID", "AK"},
        {"AWS_SECRET_ACCESS_KEY", "SK"},
        {"AWS_SESSION_TOKEN", withNul}},
       "",
       "",
       "AWS_SESSION_TOKEN contains a line break or another control character"},
      {"aws_access_key_id of the credentials file",
       {},
       "[default]\naws_access_key_id = AK\rX-Evil: 1\naws_secret_access_key = SK\n",
       "",
       "aws_access_key_id of the profile (default) in the credentials file contains a line break "
       "or another control character"},
      {"aws_session_token of the config file",
       {},
       "",
       "[default]\naws_access_key_id = AK\naws_secret_access_key = SK\naws_session_token = " +
           withNul + "\n",
       "aws_session_token of the profile (default) in the config file contains a line break or "
       "another control character"},
  };
  for (const auto& c : cases) {
    WriteFile(awstest::CredentialsPath(), c.credentials);
    WriteFile(awstest::ConfigPath(), c.config);
    // A new transport for each case, so the check for no requests below speaks of this case alone.
    fake::ScriptedHttp http;
    Secrets secrets;
    CredentialsContext ctx(awstest::TestSeams(TestEnv(c.env), fake::NoSleep()), http, secrets);
    auto shared = LoadSharedConfig(ctx.seams.env);
    // Loading has to succeed even with the control characters in the file: the refusal under test
    // comes later, from the check of the credentials.
    ASSERT_OK(shared.err) << c.name;
    ctx.shared = shared.value;
    // The whole chain runs here, which also shows that a refused value ends it and no later source
    // is asked.
    auto r = ResolveCredentials(ctx);
    EXPECT_EQ(r.err.message(), c.err) << c.name;
    EXPECT_TRUE(http.requests.empty()) << c.name;
  }
}

TEST(AwsFromSharedFiles, CredentialProcessComesAfterTheCredentialsFileKeys) {
  // The SDKs' order: keys of the credentials file, then credential_process,
  // then keys of the config file. The process here cannot run: its error
  // shows that it was the one tried.
  const char* kProcess =
      "the config profile (default): credential_process: cannot run \"/bin/creds\": No such file "
      "or "
      "directory";
  struct Case {
    const char* name;
    const char* credentials;
    const char* config;
    const char* key;  // the access key found, or null
    const char* err;
  } cases[] = {
      {"process in config, keys in credentials",
       "[default]\naws_access_key_id = AKFILE\naws_secret_access_key = SK\n",
       "[default]\ncredential_process = /bin/creds\n", "AKFILE", ""},
      {"process and keys in credentials",
       "[default]\ncredential_process = /bin/creds\naws_access_key_id = "
       "AKFILE\naws_secret_access_key = SK\n",
       "", "AKFILE", ""},
      {"process and keys in config", "",
       "[default]\ncredential_process = /bin/creds\naws_access_key_id = "
       "AKCFG\naws_secret_access_key = SK\n",
       nullptr, kProcess},
      {"process in credentials, keys in config", "[default]\ncredential_process = /bin/creds\n",
       "[default]\naws_access_key_id = AKCFG\naws_secret_access_key = SK\n", nullptr, kProcess},
      {"process in config, partial keys in credentials", "[default]\naws_access_key_id = AKFILE\n",
       "[default]\ncredential_process = /bin/creds\n", nullptr,
       "Partial credentials found in shared-credentials-file, missing: aws_secret_access_key"},
  };
  // Rows three and four show that a process in either file goes before keys of the config file.
  // The last row shows that half a key pair in the credentials file is an error and does not give
  // way to the process.
  for (const auto& c : cases) {
    WriteFile(awstest::CredentialsPath(), c.credentials);
    WriteFile(awstest::ConfigPath(), c.config);
    auto r = FromFiles();
    EXPECT_EQ(r.err.message(), c.err) << c.name;
    // An ASSERT, because the lines below dereference the value.
    ASSERT_EQ(r.value.has_value(), c.key != nullptr) << c.name;
    if (c.key != nullptr) {
      EXPECT_EQ(r.value->AccessKeyId, c.key) << c.name;
      // The rows that find a key all take it from the credentials file, so one Source fits them
      // all.
      EXPECT_EQ(r.value->Source, "shared-credentials-file") << c.name;
    }
  }

  // Through the whole chain: environment keys still come first, and a
  // process that fails ends the chain.
  WriteFile(awstest::CredentialsPath(), "");
  WriteFile(awstest::ConfigPath(), "[default]\ncredential_process = /bin/creds\n");
  fake::ScriptedHttp http;
  Secrets secrets;
  // Loaded once, after both files are written; the lambda below copies it into a new context for
  // each call.
  const SharedConfig shared = LoadSharedConfig(TestEnv()).value;
  auto resolve = [&](const Env& env) {
    CredentialsContext ctx(awstest::TestSeams(env, fake::NoSleep()), http, secrets);
    ctx.shared = shared;
    return ResolveCredentials(ctx);
  };
  EXPECT_EQ(resolve(TestEnv({{"AWS_ACCESS_KEY_ID", "ENV"}, {"AWS_SECRET_ACCESS_KEY", "S"}}))
                .value.AccessKeyId,
            "ENV");
  // The process error must come out as it is, not be replaced by "Unable to locate credentials" at
  // the end of the chain.
  EXPECT_EQ(resolve(TestEnv()).err.message(), kProcess);
}

// Starts with no source set up and adds one at a time, so each step shows the newly added source
// winning over, or stopping, those behind it.
TEST(AwsResolveCredentials, OrderAndNothingFound) {
  fake::ScriptedHttp scripted;
  Secrets secrets;
  // Empty at first. The lambda captures it by reference, so the assignment further down changes
  // what later calls see.
  SharedConfig shared;
  auto resolve = [&](const Env& env) {
    CredentialsContext ctx(awstest::TestSeams(env, fake::NoSleep()), scripted, secrets);
    ctx.shared = shared;
    return ResolveCredentials(ctx);
  };
  auto none = resolve(TestEnv());
  EXPECT_EQ(none.err.message(), "Unable to locate credentials");
  EXPECT_TRUE(scripted.requests.empty()) << "instance metadata is disabled";

  WriteFile(awstest::CredentialsPath(),
            "[default]\naws_access_key_id = FILE\naws_secret_access_key = S\n");
  // Writing the file is not enough: the context carries a config that is already parsed, so it has
  // to be loaded again.
  auto loaded = LoadSharedConfig(TestEnv());
  ASSERT_OK(loaded.err);
  shared = loaded.value;
  EXPECT_EQ(resolve(TestEnv()).value.AccessKeyId, "FILE");

  // The file's keys are still loaded, so this result shows the order and not just that the
  // environment works.
  EXPECT_EQ(resolve(TestEnv({{"AWS_ACCESS_KEY_ID", "ENV"}, {"AWS_SECRET_ACCESS_KEY", "S"}}))
                .value.AccessKeyId,
            "ENV");

  // A source that fails ends the chain instead of falling through.
  EXPECT_EQ(resolve(TestEnv({{"AWS_ACCESS_KEY_ID", "ENV"}})).err.message(),
            "Partial credentials found in env, missing: AWS_SECRET_ACCESS_KEY");
  // The file's keys could still answer here, but web identity comes before the shared files in the
  // chain and its error ends the search.
  EXPECT_EQ(resolve(TestEnv({{"AWS_WEB_IDENTITY_TOKEN_FILE", "/nonexistent"}})).err.message(),
            "AWS_WEB_IDENTITY_TOKEN_FILE is set but AWS_ROLE_ARN is not");
  // Covers all the calls above: neither the successes nor the errors needed the transport.
  EXPECT_TRUE(scripted.requests.empty());
}

// Moves one cache through its life: first fetch, cached answer, refresh, failed refresh while
// still valid, and failed refresh after expiry. The steps depend on each other, since each uses
// the credentials and the queued answers the earlier ones left.
TEST(AwsCredentialsCache, RefreshesFiveMinutesBeforeExpiry) {
  using namespace std::chrono;
  auto t0 = system_clock::from_time_t(1700000000);  // 2023-11-14T22:13:20Z
  fake::FakeClock clock(t0);
  fake::ScriptedHttp scripted;
  // A1 expires ten minutes after t0 and A2 seventy minutes after it; the clock settings below are
  // chosen around these two times.
  scripted
      .Then(
          200,
          R"({"AccessKeyId":"A1","SecretAccessKey":"S","Token":"T","Expiration":"2023-11-14T22:23:20Z"})")
      .Then(
          200,
          R"({"AccessKeyId":"A2","SecretAccessKey":"S","Token":"T","Expiration":"2023-11-14T23:23:20Z"})");
  Secrets secrets;
  // The clock, the transport and the secrets are declared before the cache, which goes on using
  // them in every Get.
  CredentialsCache cache(CredentialsContext(
      awstest::TestSeams(
          TestEnv({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:1/creds"}}), clock),
      scripted, secrets));

  EXPECT_EQ(cache.Get().value.AccessKeyId, "A1");
  clock.wall = t0 + minutes(4);  // six minutes left
  EXPECT_EQ(cache.Get().value.AccessKeyId, "A1");
  // Still one request: the second Get was answered from the cache.
  EXPECT_EQ(scripted.requests.size(), 1u);
  clock.wall = t0 + minutes(6);  // four minutes left
  EXPECT_EQ(cache.Get().value.AccessKeyId, "A2");
  EXPECT_EQ(scripted.requests.size(), 2u);

  // A failed refresh keeps credentials that are still valid, never expired ones.
  clock.wall = t0 + minutes(66);
  // At minute 66 A2 has four minutes left, so a refresh is tried. It fails, and A2 is returned
  // because it is still valid.
  scripted.ThenFail("down", false);
  EXPECT_EQ(cache.Get().value.AccessKeyId, "A2");
  // At minute 71 A2 has been expired for a minute, so the error of the refresh is returned
  // instead.
  clock.wall = t0 + minutes(71);
  scripted.ThenFail("down", false);
  EXPECT_EQ(cache.Get().err.message(), "unable to get container credentials: down");
}

// Credentials that arrive already expired are fetched once more, and are
// an error when they are expired again; instance metadata's are used as
// they come.
TEST(AwsCredentialsCache, CredentialsExpiredOnArrivalAreFetchedOnceMore) {
  using Answers = std::vector<std::pair<long, std::string>>;
  // Builds a 200 answer with a credentials document. The return type is written out because a
  // lambda cannot deduce it from a braced list.
  auto doc = [](const char* key, const char* expiration) -> std::pair<long, std::string> {
    return {200, nlohmann::json{{"AccessKeyId", key},
                                {"SecretAccessKey", "S"},
                                {"Token", "T"},
                                {"Expiration", expiration}}
                     .dump()};
  };
  const std::map<std::string, std::string> container = {
      {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:1/creds"}};
  // Metadata has to be switched on explicitly, since TestEnv otherwise leaves it disabled.
  const std::map<std::string, std::string> imds = {
      {"AWS_EC2_METADATA_DISABLED", "false"},
      {"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:1"}};
  // The clock stands at 2023-11-14T22:13:20Z.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    // Played back in order. Offsets matter in two rows: 23:13:19+01:00 is 22:13:19Z, one second
    // before the clock, and 17:13:20-05:00 is 22:13:20Z, equal to the clock and therefore already
    // expired.
    Answers answers;
    std::string want;  // the access key or the error
    // Tells a repeated fetch from a single one: container credentials take one request per fetch,
    // so 2 means fetched again. Instance metadata takes three for one fetch (token, role name,
    // credentials), so 3 means no second fetch.
    std::size_t requests;
  } cases[] = {
      {"expired, then valid",
       container,
       {doc("A1", "2023-11-14T22:13:19Z"), doc("A2", "2023-11-14T23:13:20Z")},
       "A2",
       2},
      {"expired by its offset, then valid",
       container,
       {doc("A1", "2023-11-14T23:13:19+01:00"), doc("A2", "2023-11-14T23:13:20Z")},
       "A2",
       2},
      {"expired twice, the second time at this very second",
       container,
       {doc("A1", "2023-11-14T22:13:19Z"), doc("A2", "2023-11-14T17:13:20-05:00")},
       "the container credentials had expired when they were fetched, also when fetched once "
       "more (expiration 2023-11-14T22:13:20Z, now 2023-11-14T22:13:20Z)",
       2},
      {"expiring in a second: used", container, {doc("A1", "2023-11-14T22:13:21Z")}, "A1", 1},
      {"a failed second fetch is its error",
       container,
       {doc("A1", "2023-11-14T22:13:19Z"), {404, ""}},
       "unable to get container credentials: GET http://127.0.0.1:1/creds: HTTP 404",
       2},
      {"instance metadata's expired credentials are used",
       imds,
       {{200, "token"}, {200, "role"}, doc("A1", "2023-11-14T22:13:19Z")},
       "A1",
       3},
  };
  for (const auto& c : cases) {
    fake::FakeClock clock(std::chrono::system_clock::from_time_t(1700000000));
    fake::ScriptedHttp scripted;
    for (const auto& [status, body] : c.answers) scripted.Then(status, body);
    Secrets secrets;
    CredentialsCache cache(
        CredentialsContext(awstest::TestSeams(TestEnv(c.env), clock), scripted, secrets));
    // A single Get: the second fetch has to happen inside this call, not on the caller's next one.
    auto r = cache.Get();
    // `want` holds either an error or an access key, so a row that fails unexpectedly shows its
    // message in the comparison.
    EXPECT_EQ(r.err ? r.err.message() : r.value.AccessKeyId, c.want) << c.name;
    EXPECT_EQ(scripted.requests.size(), c.requests) << c.name;
  }
}

// The accepted rows with the value 1440938160 all write the same instant, 12:36:00 UTC, in
// different forms; a wrong sign or a misread offset would shift the result. The rejected rows are
// mostly near misses: "+2:00" has an accepted length, but its hour field reads "2:", while "+02:0"
// and "+02:00Z" fail by length.
TEST(AwsParseIsoTime, Table) {
  struct Case {
    const char* in;
    long long want;  // -1: rejected
  } cases[] = {
      {"2015-08-30T12:36:00Z", 1440938160},
      {"2015-08-30T12:36:00.123Z", 1440938160},
      {"2015-08-30T12:36:00+00:00", 1440938160},
      // Any offset from UTC, in each of its forms.
      {"2015-08-30T14:36:00+02:00", 1440938160},
      {"2015-08-30T07:36:00-0500", 1440938160},
      {"2015-08-30T07:36:00.5-05:00", 1440938160},
      {"2015-08-30T18:06:00+0530", 1440938160},
      {"2015-08-30T15:36:00+03", 1440938160},
      {"2015-08-30T12:36:00-00:00", 1440938160},
      {"2015-08-31T00:36:00+12:00", 1440938160},
      {"2200-12-31T23:59:59Z", 7289654399},
      {"4060-01-01T00:00:00Z", -1},  // beyond what system_clock holds
      {"1969-12-31T23:59:59Z", -1},
      {"2015-08-30 12:36:00Z", -1},
      {"2015-13-30T12:36:00Z", -1},
      {"2015-08-30T12:36:00", -1},
      {"2015-08-30T12:36:00+2:00", -1},
      {"2015-08-30T12:36:00+02:0", -1},
      {"2015-08-30T12:36:00+020", -1},
      {"2015-08-30T12:36:00+02:00Z", -1},
      {"2015-08-30T12:36:00+24:00", -1},
      {"2015-08-30T12:36:00+02:60", -1},
      {"2015-08-30T12:36:00 02:00", -1},
      {"2015-08-30T12:36:00+", -1},
      {"2015-08-30T12:36:00+0a:00", -1},
      {"2015-08-30T12:36:00.Z", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    auto t = ParseIsoTime(c.in);
    // No accepted time is negative, as years before 1970 are refused, so -1 is free to mark a
    // rejection.
    if (c.want < 0) {
      EXPECT_FALSE(t.has_value()) << c.in;
    } else {
      ASSERT_TRUE(t.has_value()) << c.in;
      // Rows with a fraction expect whole seconds, because the parser drops the fraction.
      EXPECT_EQ(std::chrono::system_clock::to_time_t(*t), c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace aws
