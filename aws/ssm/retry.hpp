// Retries as the SDKs' retry modes: "standard" (the default: a fixed number
// of attempts for transient and throttling errors, jittered exponential
// backoff and a retry quota), "legacy" (the same without the quota) and
// "adaptive" (standard plus client-side rate limiting).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "aws/seams.hpp"
#include "aws/settings.hpp"
#include "aws/shared_config.hpp"
#include "core/result/result.hpp"

namespace aws {

// What one attempt came to.
enum class AttemptOutcome {
  kSuccess,
  kFailed,     // a failure not worth another try
  kRetryable,  // a transient failure
  kTimeout,    // the transport ran out of time (a dearer retry)
  kThrottled,  // the service asked to slow down
};

// The standard mode's retry quota, shared by the requests of one session:
// a retry takes 5 tokens (10 after a time-out) and is not made when fewer
// are left; a success on the first attempt puts 1 back, a success after
// retries the last retry's tokens; never more than 500.
class RetryQuota {
 public:
  static constexpr int kCapacity = 500;
  static constexpr int kRetryCost = 5;
  static constexpr int kTimeoutRetryCost = 10;
  static constexpr int kNoRetryIncrement = 1;

  // Takes the cost of one retry; false (and nothing taken) when short.
  bool Acquire(bool timeout);
  // Settles a request that succeeded after `lastCost` tokens (0: no retry).
  void Release(int lastCost);
  int available() const { return available_; }

 private:
  int available_ = kCapacity;
};

// The adaptive mode's client-side rate limiter, a simplified token bucket:
// it lets every request through until the first throttling answer; then the
// send rate drops to 0.7 times the rate measured before it (at least 0.5
// requests a second) and climbs back by 1 request a second for every second
// without throttling, up to twice the measured rate.
class RateLimiter {
 public:
  static constexpr double kMinRate = 0.5;  // requests per second
  static constexpr double kBeta = 0.7;     // decrease on throttling
  static constexpr double kGrowth = 1.0;   // increase per second since the last throttling

  // How long to wait before sending a request at `now`; the request's token
  // is taken.
  std::chrono::milliseconds Acquire(std::chrono::system_clock::time_point now);
  // Records the answer to a request sent at `now`.
  void Update(std::chrono::system_clock::time_point now, bool throttled);

  bool enabled() const { return enabled_; }
  double fillRate() const { return fillRate_; }
  double measuredRate() const { return measured_; }

 private:
  void Refill(double nowSec);

  bool enabled_ = false;
  double tokens_ = 0;
  double capacity_ = 1;
  double fillRate_ = 0;
  double lastRefill_ = 0;
  double rateAtThrottle_ = 0;
  double lastThrottle_ = 0;
  double measured_ = 0;
  double windowStart_ = -1;
  int windowCount_ = 0;
};

// What the requests of one session share: the quota and the rate limiter.
struct RetryState {
  RetryQuota quota;
  RateLimiter limiter;
};

struct RetryPolicy {
  RetryMode mode = RetryMode::kStandard;
  int maxAttempts = 3;
  std::chrono::milliseconds base{1000};
  std::chrono::milliseconds maxBackoff{20000};
  // Shared by the copies of the policy; null: a fresh state for each run.
  std::shared_ptr<RetryState> state;
};

// Delay before the next try after `attemptsMade` failed attempts (1-based):
// jitter * min(base * 2^(attemptsMade-1), maxBackoff).
std::chrono::milliseconds Backoff(const RetryPolicy& policy, int attemptsMade, double jitter);

// Calls `attempt` (with its 1-based number) until it succeeds or fails for
// good, or
// policy.maxAttempts calls were made, or (standard and adaptive) the retry
// quota is spent, sleeping on `clock` with Backoff (`jitter`) in between;
// in adaptive mode also sleeps before each attempt as long as the rate
// limiter, which reads the clock's wall time, asks.
void RunWithRetries(const RetryPolicy& policy, clocks::Clock& clock, Jitter& jitter,
                    const std::function<AttemptOutcome(int)>& attempt);

// The same for an `attempt` that returns true for a failure worth another
// try (counted as transient) and false when it is done.
void RunWithRetries(const RetryPolicy& policy, clocks::Clock& clock, Jitter& jitter,
                    const std::function<bool(int)>& attempt);

// HTTP statuses retried as transient: 500, 502, 503, 504.
bool IsTransientStatus(long status);
// Error codes retried: the throttling codes and the transient ones.
bool IsRetryableCode(std::string_view code);
// The throttling codes alone.
bool IsThrottlingCode(std::string_view code);

// The outcome of a failed service call with this code and status.
AttemptOutcome ClassifyServiceError(std::string_view code, long status);

// True for an answer that says the request's signing time is too far from
// the server's: RequestTimeTooSkewed, RequestExpired, RequestInTheFuture, or
// InvalidSignatureException, SignatureDoesNotMatch or AuthFailure whose
// message says the signature expired, is not yet current, or that the
// request time is too far from the current time.
bool IsClockSkewError(std::string_view code, std::string_view message);

// An HTTP date, "Sun, 06 Nov 1994 08:49:37 GMT" (the form servers send).
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

// Max attempts from AWS_MAX_ATTEMPTS, then the profile's "max_attempts",
// else 3. A value that is not a positive integer is an error.
result::Result<int> ResolveMaxAttempts(const Env& env, const SharedConfig& shared);

// The mode from AWS_RETRY_MODE, then the profile's "retry_mode", else
// standard. Any other value is an error naming the setting and the allowed
// values.
result::Result<RetryMode> ResolveRetryMode(const Env& env, const SharedConfig& shared);

}  // namespace aws
