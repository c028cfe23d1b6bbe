// Retries in the SDKs' "standard" mode: a fixed number of attempts for
// transient and throttling errors, with jittered exponential backoff.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "aws/shared_config.hpp"
#include "core/result/result.hpp"

namespace aws {

// Waits between attempts; tests record instead of sleeping.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
// A random number in [0, 1).
using Jitter = std::function<double()>;

Sleeper RealSleeper();
Jitter RandomJitter();

struct RetryPolicy {
  int maxAttempts = 3;
  std::chrono::milliseconds base{1000};
  std::chrono::milliseconds maxBackoff{20000};
};

// Delay before the next try after `attemptsMade` failed attempts (1-based):
// jitter * min(base * 2^(attemptsMade-1), maxBackoff).
std::chrono::milliseconds Backoff(const RetryPolicy& policy, int attemptsMade, double jitter);

// Calls `attempt` (with its 1-based number) until it returns false or
// policy.maxAttempts calls were made, sleeping with Backoff in between.
// `attempt` returns true for a failure worth another try.
void RunWithRetries(const RetryPolicy& policy, const Sleeper& sleep, const Jitter& jitter,
                    const std::function<bool(int)>& attempt);

// HTTP statuses retried as transient: 500, 502, 503, 504.
bool IsTransientStatus(long status);
// Error codes retried: the throttling codes and the transient ones.
bool IsRetryableCode(std::string_view code);

// Max attempts from AWS_MAX_ATTEMPTS, then the profile's "max_attempts",
// else 3. A value that is not a positive integer is an error.
result::Result<int> ResolveMaxAttempts(const Env& env, const SharedConfig& shared);

}  // namespace aws
