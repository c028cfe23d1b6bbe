#include "aws/ssm/session.hpp"

#include "aws/settings.hpp"
#include "aws/ssm/endpoint.hpp"

namespace aws {

result::Result<std::shared_ptr<Session>> NewSession(SessionOptions options) {
  auto s = std::make_shared<Session>();
  s->seams = std::move(options.seams);
  s->connectTimeout = options.connectTimeout;
  s->timeout = options.timeout;
  s->containerBaseUrl = std::move(options.containerBaseUrl);
  return {std::move(s), {}};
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

  shared = std::move(loaded.value);
  region = std::move(reg.value);
  retry.maxAttempts = attempts.value;
  retry.mode = mode.value;
  retry.state = std::make_shared<RetryState>();
  if (!seams.http) {
    HttpOptions options;
    options.caBundle = ResolveSetting(settings::kCaBundle, env, shared).value.value_or("");
    options.env = env;
    seams.http = NewHttpClient(options);
  }

  CredentialsContext ctx;
  ctx.seams = seams;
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
