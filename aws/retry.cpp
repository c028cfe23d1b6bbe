/*
 * Decides whether a failed request is worth another try, how long to wait first and how many tries
 * are allowed. RunWithRetries drives the loop and takes its waiting and randomness as functions,
 * so it runs without real delays when given others. The status and code predicates are for callers
 * to use when they judge a failure; the loop itself sees only a bool.
 */
#include "aws/retry.hpp"

#include <algorithm>
#include <array>
#include <random>
#include <thread>

#include <fmt/format.h>

namespace aws {

Sleeper RealSleeper() {
  return [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

Jitter RandomJitter() {
  return [] {
    // One generator per thread, seeded on first use, so concurrent callers need no lock.
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
  };
}

std::chrono::milliseconds Backoff(const RetryPolicy& policy, int attemptsMade, double jitter) {
  double ceiling = static_cast<double>(policy.maxBackoff.count());
  double delay = static_cast<double>(policy.base.count());
  // Stopping at the ceiling keeps the number from growing without end. With the defaults and
  // attemptsMade 6, 1000 doubles five times to 32000 and is then cut to 20000.
  for (int i = 1; i < attemptsMade && delay < ceiling; ++i) delay *= 2;
  delay = std::min(delay, ceiling);
  jitter = std::clamp(jitter, 0.0, 1.0);
  return std::chrono::milliseconds(static_cast<long long>(delay * jitter));
}

void RunWithRetries(const RetryPolicy& policy, const Sleeper& sleep, const Jitter& jitter,
                    const std::function<bool(int)>& attempt) {
  for (int n = 1;; ++n) {
    // The last failure returns without a wait. `attempt` runs at least once whatever maxAttempts
    // says, and it must keep its own result, since nothing is returned here.
    if (!attempt(n) || n >= policy.maxAttempts) return;
    sleep(Backoff(policy, n, jitter()));
  }
}

bool IsTransientStatus(long status) {
  return status == 500 || status == 502 || status == 503 || status == 504;
}

bool IsRetryableCode(std::string_view code) {
  // The size has to equal the number of codes: a larger one would leave empty entries at the end,
  // and an empty code would then count as retryable.
  static constexpr std::array<std::string_view, 18> kCodes = {
      // throttling
      "Throttling", "ThrottlingException", "ThrottledException", "RequestThrottledException",
      "TooManyRequestsException", "ProvisionedThroughputExceededException",
      "TransactionInProgressException", "RequestLimitExceeded", "BandwidthLimitExceeded",
      "LimitExceededException", "RequestThrottled", "SlowDown", "EC2ThrottledException",
      // transient
      "RequestTimeout", "RequestTimeoutException", "PriorRequestNotComplete", "InternalError",
      "IDPCommunicationError"};
  return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
}

result::Result<int> ResolveMaxAttempts(const Env& env, const SharedConfig& shared) {
  std::string source = "AWS_MAX_ATTEMPTS";
  std::optional<std::string> v = EnvValue(env, source);
  if (!v) {
    v = shared.ConfigValue("max_attempts");
    source = "max_attempts of the config profile (" + shared.profileName + ")";
  }
  if (!v) return {3, {}};
  int n = 0;
  // Four digits at most keep n within 9999, so the sum below cannot overflow.
  bool ok = !v->empty() && v->size() <= 4;
  for (char c : *v) {
    if (c < '0' || c > '9') ok = false;
    if (ok) n = n * 10 + (c - '0');
  }
  if (!ok || n < 1) {
    return {0, result::Error::New(fmt::format(
                   "invalid {} \"{}\": must be a whole number from 1 to 9999", source, *v))};
  }
  return {n, {}};
}

}  // namespace aws
