/*
 * Makes a session in two steps: construction only copies the options, and the first successful
 * Resolve reads the settings and builds the transport and the credentials cache from them.
 */
#include "aws/ssm/session.hpp"

#include "aws/settings.hpp"
#include "aws/ssm/endpoint.hpp"

namespace aws {

Session::Session(const SessionOptions& options)
    : seams(options.seams),
      connectTimeout(options.connectTimeout),
      timeout(options.timeout),
      containerBaseUrl(options.containerBaseUrl) {}

result::Result<std::shared_ptr<Session>> NewSession(const SessionOptions& options) {
  return {std::make_shared<Session>(options), {}};
}

result::Error Session::Resolve() {
  if (resolved_) return {};
  const Env& env = seams.env;
  auto loaded = LoadSharedConfig(env);
  if (loaded.err) return loaded.err;
  auto reg = ResolveRegion(env, loaded.value);
  if (reg.err) return reg.err;
  auto attempts = ResolveMaxAttempts(env, loaded.value);
  if (attempts.err) return attempts.err;
  auto mode = ResolveRetryMode(env, loaded.value);
  if (mode.err) return mode.err;

  // The error returns are all above this line, so a failed call leaves these members unchanged and
  // can be repeated.
  shared = std::move(loaded.value);
  region = std::move(reg.value);
  retry.maxAttempts = attempts.value;
  retry.mode = mode.value;
  // Copies of retry keep this pointer, so the credentials cache below is given the same quota and
  // rate limiter as the session.
  retry.state = std::make_shared<RetryState>();
  if (!http) {
    HttpOptions options{env, secrets};
    // Reads the member shared, as loaded.value has been moved from.
    options.caBundle = ResolveSetting(settings::kCaBundle, env, shared).value.value_or("");
    http = seams.http.New(options);
  }

  CredentialsContext ctx{seams, *http, secrets};
  ctx.shared = shared;
  ctx.region = region;
  ctx.retry = retry;
  ctx.connectTimeout = connectTimeout;
  ctx.timeout = timeout;
  ctx.containerBaseUrl = containerBaseUrl;
  credentials = std::make_shared<CredentialsCache>(std::move(ctx));
  resolved_ = true;
  return {};
}

}  // namespace aws
