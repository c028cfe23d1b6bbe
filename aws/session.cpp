/*
 * Builds a session in one pass: environment, shared files, region and attempt limit, then
 * transport and credentials. Later steps read what earlier ones stored in the session, and the
 * first failure is returned with a null session.
 */
#include "aws/session.hpp"

#include "aws/endpoint.hpp"

namespace aws {

result::Result<std::shared_ptr<Session>> NewSession(SessionOptions options) {
  auto s = std::make_shared<Session>();
  s->env = std::move(options.env);
  auto shared = LoadSharedConfig(s->env);
  if (shared.err) return {nullptr, shared.err};
  s->shared = std::move(shared.value);
  auto region = ResolveRegion(s->env, s->shared);
  if (region.err) return {nullptr, region.err};
  s->region = region.value;
  auto attempts = ResolveMaxAttempts(s->env, s->shared);
  if (attempts.err) return {nullptr, attempts.err};
  s->retry.maxAttempts = attempts.value;

  s->http = std::move(options.http);
  // A client given in the options is used as it is. The CA bundle goes into the client built here,
  // from the variable before the profile key.
  if (!s->http) {
    HttpOptions http;
    auto ca = EnvValue(s->env, "AWS_CA_BUNDLE");
    if (!ca) ca = s->shared.ConfigValue("ca_bundle");
    http.caBundle = ca.value_or("");
    s->http = NewCurlHttpClient(http);
  }
  s->clock = std::move(options.clock);
  s->sleep = std::move(options.sleep);
  s->jitter = std::move(options.jitter);
  s->connectTimeout = options.connectTimeout;
  s->timeout = options.timeout;

  CredentialsContext ctx;
  ctx.env = s->env;
  ctx.shared = s->shared;
  ctx.region = s->region;
  ctx.http = s->http;
  ctx.clock = s->clock;
  ctx.sleep = s->sleep;
  ctx.jitter = s->jitter;
  ctx.retry = s->retry;
  ctx.connectTimeout = s->connectTimeout;
  ctx.timeout = s->timeout;
  ctx.containerBaseUrl = std::move(options.containerBaseUrl);
  // The context takes the session's finished values, so this comes last.
  s->credentials = std::make_shared<CredentialsCache>(std::move(ctx));
  return {std::move(s), {}};
}

}  // namespace aws
