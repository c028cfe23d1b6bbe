/*
 * Tests the backoff arithmetic, the retryable statuses and codes, the source of the attempt limit
 * and the retry loop. No test really sleeps or draws a random number: jitter is given as a fixed
 * value, and the loop gets a sleeper that only records what it was asked to wait.
 */
#include "aws/retry.hpp"

#include <gtest/gtest.h>

#include "aws/testing/test_support.hpp"

namespace aws {
namespace {

using std::chrono::milliseconds;

TEST(AwsBackoff, DoublesFromOneSecondAndCapsAtTwentyWithJitter) {
  RetryPolicy p;
  struct Case {
    int attempts;
    double jitter;
    // Milliseconds under the default policy. For {3, 0.5}: 1000 doubles twice to 4000, and half of
    // that is 2000. Sixty attempts give the same 20000 as six because the ceiling is already
    // reached.
    long long want;
  } cases[] = {
      {1, 1.0, 1000}, {2, 1.0, 2000}, {3, 1.0, 4000}, {5, 1.0, 16000}, {6, 1.0, 20000},
      {60, 1.0, 20000}, {3, 0.5, 2000}, {3, 0.0, 0}, {2, 7.0, 2000},  // jitter clamped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Backoff(p, c.attempts, c.jitter).count(), c.want) << c.attempts << " " << c.jitter;
  }
}

TEST(AwsRetryable, StatusesAndCodes) {
  for (long s : {500, 502, 503, 504}) EXPECT_TRUE(IsTransientStatus(s)) << s;
  // 429 is absent from the status list although it signals throttling; such errors are recognised
  // by their code instead.
  for (long s : {200, 400, 403, 429, 501}) EXPECT_FALSE(IsTransientStatus(s)) << s;
  for (const char* c : {"ThrottlingException", "Throttling", "TooManyRequestsException",
                        "RequestLimitExceeded", "ProvisionedThroughputExceededException",
                        "RequestTimeout", "InternalError", "IDPCommunicationError"}) {
    EXPECT_TRUE(IsRetryableCode(c)) << c;
  }
  // The lower-case spelling shows that codes are compared exactly, letter case included.
  for (const char* c : {"AccessDeniedException", "ValidationException", "InvalidSignatureException",
                        "throttlingexception", ""}) {
    EXPECT_FALSE(IsRetryableCode(c)) << c;
  }
}

TEST(AwsResolveMaxAttempts, EnvironmentThenProfileThenThree) {
  SharedConfig prof;
  prof.profileName = "dev";
  prof.config["max_attempts"] = "7";
  // Copied after the name is set, so the error text for the bad value also says "dev".
  SharedConfig bad = prof;
  bad.config["max_attempts"] = "many";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    // nullptr stands for a profile without settings, replaced by `none` in the loop.
    const SharedConfig* shared;
    int want;
    const char* err;
  } cases[] = {
      {"default", {}, nullptr, 3, ""},
      {"env", {{"AWS_MAX_ATTEMPTS", "5"}}, &prof, 5, ""},
      {"profile", {}, &prof, 7, ""},
      {"one", {{"AWS_MAX_ATTEMPTS", "1"}}, nullptr, 1, ""},
      {"zero", {{"AWS_MAX_ATTEMPTS", "0"}}, nullptr, 0,
       "invalid AWS_MAX_ATTEMPTS \"0\": must be a whole number from 1 to 9999"},
      {"negative", {{"AWS_MAX_ATTEMPTS", "-2"}}, nullptr, 0,
       "invalid AWS_MAX_ATTEMPTS \"-2\": must be a whole number from 1 to 9999"},
      {"huge", {{"AWS_MAX_ATTEMPTS", "99999999999"}}, nullptr, 0,
       "invalid AWS_MAX_ATTEMPTS \"99999999999\": must be a whole number from 1 to 9999"},
      {"bad profile", {}, &bad, 0,
       "invalid max_attempts of the config profile (dev) \"many\": must be a whole number from 1 "
       "to 9999"},
  };
  SharedConfig none;
  for (const auto& c : cases) {
    auto r = ResolveMaxAttempts(MapEnv(c.env), c.shared ? *c.shared : none);
    EXPECT_EQ(r.err.message(), c.err) << c.name;
    // On an error only the message counts; the 0 in those rows is not compared.
    if (!r.err) {
      EXPECT_EQ(r.value, c.want) << c.name;
    }
  }
}

TEST(AwsRunWithRetries, StopsOnSuccessOrAfterMaxAttempts) {
  RetryPolicy p;
  std::vector<milliseconds> slept;
  Sleeper sleep = [&](milliseconds d) { slept.push_back(d); };
  Jitter half = [] { return 0.5; };

  int calls = 0;
  RunWithRetries(p, sleep, half, [&](int n) {
    EXPECT_EQ(n, ++calls);
    return true;  // always worth another try
  });
  EXPECT_EQ(calls, 3);
  // Half of 1000 and half of 2000. Three calls give two waits, as none follows the last.
  EXPECT_EQ(slept, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000)}));

  calls = 0;
  slept.clear();
  RunWithRetries(p, sleep, half, [&](int n) {
    ++calls;
    // The first call asks for another try and the second ends the loop, hence a single wait.
    return n < 2;
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(slept.size(), 1u);
}

}  // namespace
}  // namespace aws
