#include "aws/ssm/session.hpp"

#include "aws/ssm/endpoint.hpp"

namespace aws {

result::Result<std::shared_ptr<Session>> NewSession(SessionOptions options) {
  auto s = std::make_shared<Session>();
  s->env = options.env;
  s->givenHttp = std::move(options.http);
  s->clock = options.clock;
  s->sleep = options.sleep;
  s->jitter = options.jitter;
  s->connectTimeout = options.connectTimeout;
  s->timeout = options.timeout;
  s->containerBaseUrl = std::move(options.containerBaseUrl);
  return {std::move(s), {}};
}

result::Error Session::Resolve() {
  if (resolved_) return {};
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
  retry.clock = clock;
  http = givenHttp;
  if (!http) {
    HttpOptions options;
    auto ca = EnvValue(env, "AWS_CA_BUNDLE");
    if (!ca) ca = shared.ConfigValue("ca_bundle");
    options.caBundle = ca.value_or("");
    options.env = env;
    http = NewHttpClient(options);
  }

  CredentialsContext ctx;
  ctx.env = env;
  ctx.shared = shared;
  ctx.region = region;
  ctx.http = http;
  ctx.clock = clock;
  ctx.sleep = sleep;
  ctx.jitter = jitter;
  ctx.retry = retry;
  ctx.connectTimeout = connectTimeout;
  ctx.timeout = timeout;
  ctx.containerBaseUrl = containerBaseUrl;
  credentials = std::make_shared<CredentialsCache>(std::move(ctx));
  resolved_ = true;
  return {};
}

}  // namespace aws
