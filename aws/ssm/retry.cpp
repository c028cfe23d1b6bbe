/*
 * Decides whether a failed AWS call is tried again and how long to wait first. RunWithRetries
 * drives the loop: in adaptive mode the rate limiter paces each attempt and learns from its
 * outcome, then the attempt limit and the quota decide whether to go on, and Backoff gives the
 * sleep. ClassifyServiceError turns an error code and a status into an outcome that loop can act
 * on. Quota and limiter sit in a RetryState, so what one run spends or learns carries over to
 * later runs with the same state.
 */
#include "aws/ssm/retry.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/text/text.hpp"

namespace aws {
namespace {

double Seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

constexpr std::array<std::string_view, 13> kThrottlingCodes = {
    "Throttling",
    "ThrottlingException",
    "ThrottledException",
    "RequestThrottledException",
    "TooManyRequestsException",
    "ProvisionedThroughputExceededException",
    "TransactionInProgressException",
    "RequestLimitExceeded",
    "BandwidthLimitExceeded",
    "LimitExceededException",
    "RequestThrottled",
    "SlowDown",
    "EC2ThrottledException"};

}  // namespace

bool RetryQuota::Acquire(bool timeout) {
  int cost = timeout ? kTimeoutRetryCost : kRetryCost;
  if (available_ < cost) return false;
  available_ -= cost;
  return true;
}

void RetryQuota::Release(int lastCost) {
  // Only the last retry's cost comes back: a run with two plain retries takes 10 and returns 5, so
  // frequent retries drain the quota even when the calls succeed in the end.
  available_ = std::min(kCapacity, available_ + (lastCost > 0 ? lastCost : kNoRetryIncrement));
}

void RateLimiter::Refill(double nowSec) {
  // lastRefill_ lies ahead of nowSec after a wait was handed out or the clock stepped back; a
  // negative span would take tokens away.
  if (nowSec > lastRefill_) {
    tokens_ = std::min(capacity_, tokens_ + (nowSec - lastRefill_) * fillRate_);
    lastRefill_ = nowSec;
  }
}

std::chrono::milliseconds RateLimiter::Acquire(std::chrono::system_clock::time_point now) {
  const double t = Seconds(now);
  // The send rate, smoothed over windows of at least a second.
  if (windowStart_ < 0) windowStart_ = t;
  if (t - windowStart_ >= 1.0) {
    // The newest window weighs most: 20 requests in 2 s after a measured rate of 5 give 0.8 * 10 +
    // 0.2 * 5 = 9. The current request is counted below, in the new window.
    measured_ = 0.8 * (windowCount_ / (t - windowStart_)) + 0.2 * measured_;
    windowStart_ = t;
    windowCount_ = 0;
  }
  // Requests count even while the limiter is off, so the first throttling finds a measured rate to
  // start from.
  ++windowCount_;
  if (!enabled_) return std::chrono::milliseconds(0);
  Refill(t);
  if (tokens_ >= 1.0) {
    tokens_ -= 1.0;
    return std::chrono::milliseconds(0);
  }
  // With 0.25 tokens at 0.5 a second this is 1.5 s. fillRate_ is not zero here, because Update
  // sets it to at least kMinRate when it enables the limiter.
  double wait = (1.0 - tokens_) / fillRate_;
  // The token that fills up while waiting is this request's.
  tokens_ = 0;
  // Refilling resumes when the wait ends; otherwise the time slept would be credited a second
  // time.
  lastRefill_ = t + wait;
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(wait * 1000)));
}

void RateLimiter::Update(std::chrono::system_clock::time_point now, bool throttled) {
  const double t = Seconds(now);
  if (throttled) {
    if (enabled_) {
      Refill(t);
      rateAtThrottle_ = fillRate_;
    } else {
      // measured_ is still 0 when no window has closed yet, hence the floor.
      rateAtThrottle_ = std::max(measured_, kMinRate);
      enabled_ = true;
      tokens_ = 0;
      lastRefill_ = t;
    }
    fillRate_ = std::max(kMinRate, rateAtThrottle_ * kBeta);
    lastThrottle_ = t;
  } else if (enabled_) {
    Refill(t);
    // After throttling at 10 a second, 3 s without another give 7 + 3 = 10. The cap of twice the
    // measured rate keeps a quiet client from climbing without limit.
    double grown = rateAtThrottle_ * kBeta + kGrowth * std::max(0.0, t - lastThrottle_);
    fillRate_ = std::max(kMinRate, std::min(grown, 2 * std::max(measured_, kMinRate)));
  } else {
    return;
  }
  // At a rate of 0.5 the bucket could otherwise never hold the whole token that lets a request go
  // at once.
  capacity_ = std::max(1.0, fillRate_);
  tokens_ = std::min(tokens_, capacity_);
}

std::chrono::milliseconds Backoff(const RetryPolicy& policy, int attemptsMade, double jitter) {
  double ceiling = static_cast<double>(policy.maxBackoff.count());
  double delay = static_cast<double>(policy.base.count());
  // Doubling ends at the first value at or past the ceiling: with the default policy attempt 6
  // gets to 32000, which is then cut to 20000.
  for (int i = 1; i < attemptsMade && delay < ceiling; ++i) delay *= 2;
  delay = std::min(delay, ceiling);
  jitter = std::clamp(jitter, 0.0, 1.0);
  return std::chrono::milliseconds(static_cast<long long>(delay * jitter));
}

void RunWithRetries(const RetryPolicy& policy, clocks::Clock& clock, Jitter& jitter,
                    const std::function<AttemptOutcome(int)>& attempt) {
  std::shared_ptr<RetryState> state = policy.state ? policy.state : std::make_shared<RetryState>();
  const bool quota = policy.mode != RetryMode::kLegacy;
  const bool adaptive = policy.mode == RetryMode::kAdaptive;
  int lastCost = 0;
  for (int n = 1;; ++n) {
    if (adaptive) {
      auto wait = state->limiter.Acquire(clock.WallNow());
      if (wait.count() > 0) clock.SleepFor(wait);
    }
    AttemptOutcome outcome = attempt(n);
    // This comes before the returns below, so the limiter also learns from the last attempt.
    if (adaptive) state->limiter.Update(clock.WallNow(), outcome == AttemptOutcome::kThrottled);
    if (outcome == AttemptOutcome::kSuccess) {
      if (quota) state->quota.Release(lastCost);
      return;
    }
    // The attempt limit is tested before the quota so that no tokens are taken for a retry that
    // will not be made.
    if (outcome == AttemptOutcome::kFailed || n >= policy.maxAttempts) return;
    if (quota) {
      bool timeout = outcome == AttemptOutcome::kTimeout;
      if (!state->quota.Acquire(timeout)) return;
      lastCost = timeout ? RetryQuota::kTimeoutRetryCost : RetryQuota::kRetryCost;
    }
    clock.SleepFor(Backoff(policy, n, jitter.Next()));
  }
}

void RunWithRetries(const RetryPolicy& policy, clocks::Clock& clock, Jitter& jitter,
                    const std::function<bool(int)>& attempt) {
  RunWithRetries(policy, clock, jitter, [&](int n) {
    // False can mean success or a final failure, so it maps to kFailed, which ends the run without
    // giving tokens back.
    return attempt(n) ? AttemptOutcome::kRetryable : AttemptOutcome::kFailed;
  });
}

bool IsTransientStatus(long status) {
  return status == 500 || status == 502 || status == 503 || status == 504;
}

bool IsThrottlingCode(std::string_view code) {
  return std::find(kThrottlingCodes.begin(), kThrottlingCodes.end(), code) !=
         kThrottlingCodes.end();
}

bool IsRetryableCode(std::string_view code) {
  static constexpr std::array<std::string_view, 5> kTransientCodes = {
      "RequestTimeout", "RequestTimeoutException", "PriorRequestNotComplete", "InternalError",
      "IDPCommunicationError"};
  return IsThrottlingCode(code) ||
         std::find(kTransientCodes.begin(), kTransientCodes.end(), code) != kTransientCodes.end();
}

AttemptOutcome ClassifyServiceError(std::string_view code, long status) {
  // Throttling is tested first because IsRetryableCode accepts these codes too, and as kRetryable
  // they would not slow the limiter.
  if (IsThrottlingCode(code)) return AttemptOutcome::kThrottled;
  if (IsRetryableCode(code) || IsTransientStatus(status)) return AttemptOutcome::kRetryable;
  return AttemptOutcome::kFailed;
}

bool IsClockSkewError(std::string_view code, std::string_view message) {
  if (code == "RequestTimeTooSkewed" || code == "RequestExpired" || code == "RequestInTheFuture") {
    return true;
  }
  if (code != "InvalidSignatureException" && code != "SignatureDoesNotMatch" &&
      code != "AuthFailure") {
    return false;
  }
  for (std::string_view says : {"Signature expired", "Signature not yet current",
                                "difference between the request time and the current time"}) {
    if (message.find(says) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": fixed positions.
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT")
    return std::nullopt;
  auto num = [&](std::size_t at, std::size_t len) {
    const auto v = text::ParseUint(text.substr(at, len), 0, 9999, "date field");
    return v.err ? -1 : static_cast<int>(v.value);
  };
  // The index must fall on a month's start: "Aug" is at 21, giving 21 / 3 + 1 = 8, while "anF" at
  // 1 is refused.
  auto month = kMonths.find(text.substr(8, 3));
  int day = num(5, 2), year = num(12, 4), hh = num(17, 2), mm = num(20, 2), ss = num(23, 2);
  if (month == std::string_view::npos || month % 3 != 0 || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || day < 1 || day > 31 || year < 1970 ||
      hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 60) {
    return std::nullopt;
  }
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(year),
                     std::chrono::month(static_cast<unsigned>(month / 3 + 1)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // Refuses days the month lacks, such as 31 Feb. Second 60, a leap second, is accepted and runs
  // into the next minute.
  if (!ymd.ok()) return std::nullopt;
  return system_clock::time_point(sys_days(ymd)) + hours(hh) + minutes(mm) + seconds(ss);
}

result::Result<int> ResolveMaxAttempts(const Env& env, const SharedConfig& shared) {
  auto n = ResolveSetting(settings::kMaxAttempts, env, shared);
  return {n.value.value_or(n.err ? 0 : 3), n.err};
}

result::Result<RetryMode> ResolveRetryMode(const Env& env, const SharedConfig& shared) {
  auto mode = ResolveSetting(settings::kRetryMode, env, shared);
  return {mode.value.value_or(RetryMode::kStandard), mode.err};
}

}  // namespace aws
