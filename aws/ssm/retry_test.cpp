/*
 * Checks the retry rules with fake clocks and fixed jitter, so that sleeps are recorded exactly
 * instead of waited for. The plain functions get tables of inputs and wanted results. The
 * RunWithRetries tests script the outcome of each attempt, then look at the calls made, the sleeps
 * or the tokens left in a RetryState they hold on to. The adaptive test moves the clock by hand,
 * since the limiter works out its rates from wall time.
 */
#include "aws/ssm/retry.hpp"

#include <gtest/gtest.h>

#include "aws/testing/fakes.hpp"
#include "aws/testing/test_support.hpp"

namespace aws {
namespace {

using std::chrono::milliseconds;

TEST(AwsBackoff, DoublesFromOneSecondAndCapsAtTwentyWithJitter) {
  RetryPolicy p;
  // Attempt 5 is 1000 * 2^4 = 16000; attempt 6 would be 32000 and attempt 60 far more, so both
  // give the cap of 20000. Jitter scales the delay after the cap, and 7.0 counts as 1.0.
  struct Case {
    int attempts;
    double jitter;
    long long want;
  } cases[] = {
      {1, 1.0, 1000},   {2, 1.0, 2000}, {3, 1.0, 4000}, {5, 1.0, 16000}, {6, 1.0, 20000},
      {60, 1.0, 20000}, {3, 0.5, 2000}, {3, 0.0, 0},    {2, 7.0, 2000},  // jitter clamped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Backoff(p, c.attempts, c.jitter).count(), c.want) << c.attempts << " " << c.jitter;
  }
}

TEST(AwsRetryable, StatusesAndCodes) {
  for (long s : {500, 502, 503, 504}) EXPECT_TRUE(IsTransientStatus(s)) << s;
  // 429 is not transient by its status; a throttled call is recognised by its error code, as with
  // TooManyRequestsException below.
  for (long s : {200, 400, 403, 429, 501}) EXPECT_FALSE(IsTransientStatus(s)) << s;
  for (const char* c : {"ThrottlingException", "Throttling", "TooManyRequestsException",
                        "RequestLimitExceeded", "ProvisionedThroughputExceededException",
                        "RequestTimeout", "InternalError", "IDPCommunicationError"}) {
    EXPECT_TRUE(IsRetryableCode(c)) << c;
  }
  // The lower-case name shows that codes are matched by exact case, and the empty string that a
  // missing code is no reason to retry.
  for (const char* c : {"AccessDeniedException", "ValidationException", "InvalidSignatureException",
                        "throttlingexception", ""}) {
    EXPECT_FALSE(IsRetryableCode(c)) << c;
  }
}

TEST(AwsResolveMaxAttempts, EnvironmentThenProfileThenThree) {
  SharedConfig prof;
  prof.profileName = "dev";
  prof.config["max_attempts"] = "7";
  // The copy keeps the profile name dev, which the wanted error text has to contain.
  SharedConfig bad = prof;
  bad.config["max_attempts"] = "many";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const SharedConfig* shared;
    int want;
    const char* err;
  } cases[] = {
      {"default", {}, nullptr, 3, ""},
      {"env", {{"AWS_MAX_ATTEMPTS", "5"}}, &prof, 5, ""},
      {"profile", {}, &prof, 7, ""},
      {"one", {{"AWS_MAX_ATTEMPTS", "1"}}, nullptr, 1, ""},
      {"zero",
       {{"AWS_MAX_ATTEMPTS", "0"}},
       nullptr,
       0,
       "invalid AWS_MAX_ATTEMPTS \"0\": must be a whole number from 1 to 9999"},
      {"negative",
       {{"AWS_MAX_ATTEMPTS", "-2"}},
       nullptr,
       0,
       "invalid AWS_MAX_ATTEMPTS \"-2\": must be a whole number from 1 to 9999"},
      {"huge",
       {{"AWS_MAX_ATTEMPTS", "99999999999"}},
       nullptr,
       0,
       "invalid AWS_MAX_ATTEMPTS \"99999999999\": must be a whole number from 1 to 9999"},
      // Four digits at most, leading zeros among them.
      {"leading zeros", {{"AWS_MAX_ATTEMPTS", "0005"}}, nullptr, 5, ""},
      {"five digits",
       {{"AWS_MAX_ATTEMPTS", "00005"}},
       nullptr,
       0,
       "invalid AWS_MAX_ATTEMPTS \"00005\": must be a whole number from 1 to 9999"},
      {"bad profile",
       {},
       &bad,
       0,
       "invalid max_attempts of the config profile (dev) \"many\": must be a whole number from 1 "
       "to 9999"},
  };
  SharedConfig none;
  for (const auto& c : cases) {
    auto r = ResolveMaxAttempts(MapEnv(c.env), c.shared ? *c.shared : none);
    EXPECT_EQ(r.err.message(), c.err) << c.name;
    // The 0 in the error rows is only a filler: the value is compared when there is no error.
    if (!r.err) {
      EXPECT_EQ(r.value, c.want) << c.name;
    }
  }
}

TEST(AwsRunWithRetries, StopsOnSuccessOrAfterMaxAttempts) {
  RetryPolicy p;
  fake::FakeClock clock;
  auto& slept = clock.slept;
  fake::FixedJitter half(0.5);

  int calls = 0;
  RunWithRetries(p, clock, half, [&](int n) {
    EXPECT_EQ(n, ++calls);
    return true;  // always worth another try
  });
  EXPECT_EQ(calls, 3);
  // Half of 1000 and half of 2000. No sleep follows the third attempt, as the limit ends the run
  // first.
  EXPECT_EQ(slept, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000)}));

  calls = 0;
  slept.clear();
  RunWithRetries(p, clock, half, [&](int n) {
    ++calls;
    // True for attempt 1 only, so the second call ends the run after a single sleep.
    return n < 2;
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(slept.size(), 1u);
}

TEST(AwsResolveRetryMode, EnvironmentThenProfileThenStandard) {
  SharedConfig prof;
  prof.profileName = "dev";
  prof.config["retry_mode"] = "adaptive";
  SharedConfig bad = prof;
  bad.config["retry_mode"] = "Standard";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const SharedConfig* shared;
    RetryMode want;
    const char* err;
  } cases[] = {
      {"default", {}, nullptr, RetryMode::kStandard, ""},
      {"env", {{"AWS_RETRY_MODE", "legacy"}}, &prof, RetryMode::kLegacy, ""},
      {"profile", {}, &prof, RetryMode::kAdaptive, ""},
      {"unknown",
       {{"AWS_RETRY_MODE", "fast"}},
       &prof,
       RetryMode::kStandard,
       "invalid AWS_RETRY_MODE \"fast\": must be legacy, standard or adaptive"},
      {"bad profile",
       {},
       &bad,
       RetryMode::kStandard,
       "invalid retry_mode of the config profile (dev) \"Standard\": must be legacy, standard or "
       "adaptive"},
  };
  SharedConfig none;
  for (const auto& c : cases) {
    auto r = ResolveRetryMode(MapEnv(c.env), c.shared ? *c.shared : none);
    EXPECT_EQ(r.err.message(), c.err) << c.name;
    // Compared in the error rows too: they must give kStandard beside the error.
    EXPECT_EQ(r.value, c.want) << c.name;
  }
}

TEST(AwsRunWithRetries, TheQuotaLimitsRetriesInStandardModeOnly) {
  // The attempts fail every time, so no tokens come back. Three attempts mean two retries: 500 - 2
  // * 5 = 490, or 480 after time-outs. From 9, one retry leaves 4, too few for another. In legacy
  // mode an empty quota changes nothing and all three calls are made.
  struct Case {
    const char* name;
    RetryMode mode;
    int startTokens;  // taken from the full quota before the run
    AttemptOutcome failure;
    int wantCalls;
    int wantTokensAfter;
  } cases[] = {
      {"standard: a retry costs 5", RetryMode::kStandard, 500, AttemptOutcome::kRetryable, 3, 490},
      {"standard: a time-out retry costs 10", RetryMode::kStandard, 500, AttemptOutcome::kTimeout,
       3, 480},
      {"standard: no tokens, no retry", RetryMode::kStandard, 4, AttemptOutcome::kRetryable, 1, 4},
      {"standard: enough for one", RetryMode::kStandard, 9, AttemptOutcome::kThrottled, 2, 4},
      {"adaptive keeps the quota", RetryMode::kAdaptive, 4, AttemptOutcome::kThrottled, 1, 4},
      {"legacy has none", RetryMode::kLegacy, 0, AttemptOutcome::kTimeout, 3, 0},
  };
  for (const auto& c : cases) {
    RetryPolicy p;
    p.mode = c.mode;
    p.state = std::make_shared<RetryState>();
    fake::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::hours(1)));
    fake::FixedJitter half(0.5);
    while (p.state->quota.available() > c.startTokens) p.state->quota.Acquire(false);
    while (p.state->quota.available() < c.startTokens) p.state->quota.Release(0);
    // The first loop takes 5 at a time and may overshoot, and the second adds 1 at a time: for 9
    // the count goes down to 5 and back up to 9.
    ASSERT_EQ(p.state->quota.available(), c.startTokens) << c.name;
    int calls = 0;
    RunWithRetries(p, clock, half, [&](int) {
      ++calls;
      return c.failure;
    });
    EXPECT_EQ(calls, c.wantCalls) << c.name;
    EXPECT_EQ(p.state->quota.available(), c.wantTokensAfter) << c.name;
  }
}

TEST(AwsRunWithRetries, SuccessRefillsTheQuota) {
  RetryPolicy p;
  p.state = std::make_shared<RetryState>();
  fake::FixedJitter none(0.0);
  auto run = [&](std::vector<AttemptOutcome> outcomes) {
    // The at() below throws when a run asks for more outcomes than listed, so an extra attempt
    // cannot pass unnoticed.
    std::size_t i = 0;
    RunWithRetries(p, fake::NoSleep(), none, [&](int) { return outcomes.at(i++); });
  };
  // 500 - 10 - 5 = 485: the retries after the time-out and the transient failure are paid for, and
  // the final failure returns nothing.
  run({AttemptOutcome::kTimeout, AttemptOutcome::kRetryable, AttemptOutcome::kFailed});
  EXPECT_EQ(p.state->quota.available(), 485);
  run({AttemptOutcome::kTimeout, AttemptOutcome::kSuccess});  // the retry's 10 come back
  EXPECT_EQ(p.state->quota.available(), 485);
  run({AttemptOutcome::kSuccess});  // 1 per success without retry
  EXPECT_EQ(p.state->quota.available(), 486);
  for (int i = 0; i < 20; ++i) run({AttemptOutcome::kSuccess});
  EXPECT_EQ(p.state->quota.available(), 500);  // never above the capacity
}

TEST(AwsRunWithRetries, AdaptiveModeSlowsDownAfterThrottling) {
  // A clock that moves only when the client sleeps, 100 ms per attempt.
  fake::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::hours(1000)), true);
  RetryPolicy p;
  p.mode = RetryMode::kAdaptive;
  // With one attempt per run Backoff is not reached, so the entries in waits come from the limiter
  // alone.
  p.maxAttempts = 1;
  p.state = std::make_shared<RetryState>();
  auto& waits = clock.slept;
  fake::FixedJitter none(0.0);
  auto call = [&](AttemptOutcome o) {
    RunWithRetries(p, clock, none, [&](int) {
      clock.wall += milliseconds(100);
      return o;
    });
  };
  // These 20 calls span 2 s and close one window of 10 requests, which sets the measured rate to
  // 0.8 * 10 = 8.
  for (int i = 0; i < 20; ++i) call(AttemptOutcome::kSuccess);  // 10 requests a second, unlimited
  EXPECT_TRUE(waits.empty());
  EXPECT_FALSE(p.state->limiter.enabled());
  // This call starts 2 s in and closes the second window: 0.8 * 10 + 0.2 * 8 = 9.6 a second, so
  // throttling sets the rate to 6.72.
  call(AttemptOutcome::kThrottled);
  ASSERT_TRUE(p.state->limiter.enabled());
  // 0.7 times the measured rate (about 10 a second).
  EXPECT_NEAR(p.state->limiter.fillRate(), 0.7 * p.state->limiter.measuredRate(), 1e-9);
  EXPECT_GT(p.state->limiter.fillRate(), 5.0);
  // From now on requests are spaced by the bucket: waits appear.
  for (int i = 0; i < 5; ++i) call(AttemptOutcome::kSuccess);
  EXPECT_FALSE(waits.empty());
  // At 6.72 a second a whole token takes about 149 ms, and the rate grows from there while the
  // calls succeed, so the waits stay under this bound.
  for (auto w : waits) EXPECT_LE(w, milliseconds(200));
  // Repeated throttling keeps lowering the rate, never below 0.5 a second.
  for (int i = 0; i < 30; ++i) call(AttemptOutcome::kThrottled);
  // Each call multiplies the rate by 0.7, so the floor is reached long before the thirtieth and
  // the value is exactly kMinRate.
  EXPECT_DOUBLE_EQ(p.state->limiter.fillRate(), RateLimiter::kMinRate);
  waits.clear();
  call(AttemptOutcome::kSuccess);
  call(AttemptOutcome::kSuccess);
  ASSERT_FALSE(waits.empty());
  // At 2 requests a second a whole token takes 500 ms, so a wait this long shows that the rate is
  // still low.
  EXPECT_GE(waits.back(), milliseconds(500));
  // Modes without the limiter never wait before an attempt.
  p.mode = RetryMode::kStandard;
  waits.clear();
  // The state is the same and its limiter still enabled; only the mode keeps the run from asking
  // it.
  call(AttemptOutcome::kSuccess);
  EXPECT_TRUE(waits.empty());
}

TEST(AwsClockSkew, ErrorsThatMeanTheClockIsOff) {
  // The first three codes suffice whatever the message; the signature codes need a matching
  // message as well. In the last row the message fits but the code does not.
  struct Case {
    const char* code;
    const char* message;
    bool want;
  } cases[] = {
      {"RequestTimeTooSkewed", "", true},
      {"RequestExpired", "Request has expired.", true},
      {"RequestInTheFuture", "", true},
      {"InvalidSignatureException",
       "Signature expired: 20150830T123600Z is now earlier than 20150830T124100Z", true},
      {"InvalidSignatureException", "Signature not yet current: 20150830T123600Z is still later",
       true},
      {"SignatureDoesNotMatch",
       "The difference between the request time and the current time is too large.", true},
      {"InvalidSignatureException", "The request signature we calculated does not match", false},
      {"SignatureDoesNotMatch", "The request signature we calculated does not match", false},
      {"AccessDeniedException", "Signature expired", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsClockSkewError(c.code, c.message), c.want) << c.code << c.message;
}

TEST(AwsClockSkew, ParsesHttpDates) {
  using std::chrono::seconds;
  auto at = [](long long s) { return std::chrono::system_clock::time_point(seconds(s)); };
  EXPECT_EQ(ParseHttpDate("Sun, 30 Aug 2015 12:36:00 GMT"), at(1440938160));
  EXPECT_EQ(ParseHttpDate("Thu, 01 Jan 1970 00:00:00 GMT"), at(0));
  EXPECT_EQ(ParseHttpDate("Tue, 29 Feb 2028 23:59:59 GMT"), at(1835481599));
  // The two other date forms and the empty text fail on length. The rest have the right 29
  // characters and fail later: a wrong zone, a day February lacks, hour 24, an unknown month and a
  // letter among the seconds.
  for (const char* bad : {"", "Sun, 30 Aug 2015 12:36:00 UTC", "Sunday, 30-Aug-15 12:36:00 GMT",
                          "Sun Aug 30 12:36:00 2015", "Sun, 31 Feb 2015 12:36:00 GMT",
                          "Sun, 30 Aug 2015 24:00:00 GMT", "Sun, 30 Abc 2015 12:36:00 GMT",
                          "Sun, 30 Aug 2015 12:36:0x GMT"}) {
    EXPECT_FALSE(ParseHttpDate(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace aws
