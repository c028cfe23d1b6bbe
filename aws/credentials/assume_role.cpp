/*
 * Exchanges long-lived or earlier credentials for temporary ones by a signed form POST to STS.
 * AssumeRole first settles the URL and signing region through StsEndpoint and builds the body
 * once, then hands CallSts a callback that makes and signs a new request for each attempt. CallSts
 * runs the retries, reads the XML answer and turns it into either complete credentials or an error
 * text. An error in the endpoint settings returns before any request is made.
 */
#include "aws/credentials/assume_role.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "aws/credentials/remote_credentials.hpp"
#include "aws/credentials/secrets.hpp"
#include "aws/settings.hpp"
#include "core/text/text.hpp"

namespace aws {
namespace {

constexpr std::string_view kOp = "AssumeRole";

// Names and values are both encoded, slashes included, so a value cannot start a field of its own:
// an external id "ext&1" is sent as ExternalId=ext%261, and "role/r1" as role%2Fr1.
std::string FormBody(const AssumeRoleParams& p) {
  std::vector<std::pair<std::string_view, std::string>> kv = {
      {"Action", std::string(kOp)},
      {"Version", "2011-06-15"},
      {"RoleArn", p.roleArn},
      {"RoleSessionName", p.sessionName},
      {"DurationSeconds", std::to_string(p.durationSeconds)}};
  if (!p.externalId.empty()) kv.emplace_back("ExternalId", p.externalId);
  std::string out;
  for (const auto& [k, v] : kv) {
    if (!out.empty()) out += '&';
    out += UriEncode(k, false) + "=" + UriEncode(v, false);
  }
  return out;
}

// The regions whose STS calls went to the global endpoint before STS had
// regional ones, where sts_regional_endpoints = legacy keeps them.
bool HadGlobalSts(std::string_view region) {
  static constexpr std::string_view kRegions[] = {
      "ap-northeast-1", "ap-south-1",   "ap-southeast-1", "ap-southeast-2",
      "aws-global",     "ca-central-1", "eu-central-1",   "eu-north-1",
      "eu-west-1",      "eu-west-2",    "eu-west-3",      "sa-east-1",
      "us-east-1",      "us-east-2",    "us-west-1",      "us-west-2"};
  return std::find(std::begin(kRegions), std::end(kRegions), region) != std::end(kRegions);
}

}  // namespace

result::Result<StsTarget> StsEndpoint(const CredentialsContext& ctx) {
  StsTarget t;
  // Set before the configured endpoint is looked at, because that branch returns early and still
  // needs a region to sign for.
  t.signingRegion = ctx.region.empty() ? "us-east-1" : ctx.region;
  auto configured = ConfiguredEndpoint(ctx.seams.env, ctx.shared, "sts");
  if (configured.err) return {{}, configured.err};
  // Returns before the legacy setting is read, so a configured endpoint wins over it and an
  // invalid value of that setting goes unreported here.
  if (configured.value) {
    t.url = std::move(*configured.value);
    return {std::move(t), {}};
  }
  auto legacy = ResolveSetting(settings::kLegacyStsEndpoints, ctx.seams.env, ctx.shared);
  if (legacy.err) return {{}, legacy.err};
  // An unset setting counts as regional. With legacy set, eu-west-1 is in the table and goes
  // global, while eu-south-1 is not and takes the regional branch.
  if (ctx.region.empty() || (legacy.value.value_or(false) && HadGlobalSts(ctx.region))) {
    // The global endpoint, signed for us-east-1.
    t.url = Url{"https", "sts.amazonaws.com", 0, "/"};
    t.signingRegion = "us-east-1";
  } else {
    auto ep = ResolveEndpoint(ctx.seams.env, ctx.shared, "sts", ctx.region);
    if (ep.err) return {{}, ep.err};
    t.url = std::move(ep.value);
  }
  return {std::move(t), {}};
}

std::optional<int> ParseRoleDuration(std::string_view text) {
  // At most six digits: leading zeros do not make a longer text valid.
  if (text.size() > 6) return std::nullopt;
  // The upper bound of 43200 is what lets the result fit an int below.
  const auto v = text::ParseUint(text, kMinRoleDurationSeconds, kMaxRoleDurationSeconds,
                                 "role session duration");
  if (v.err) return std::nullopt;
  return static_cast<int>(v.value);
}

result::Result<Credentials> CallSts(const CredentialsContext& ctx, std::string_view op,
                                    std::string_view source,
                                    const std::function<HttpRequest()>& request) {
  result::Result<Credentials> out;
  // The lambda's return value says whether another attempt is worthwhile. Each attempt that ends
  // in an error or in credentials overwrites `out`, so the caller gets the outcome of the last
  // one.
  RunWithRetries(ctx.retry, ctx.seams.clock, ctx.seams.jitter, [&](int) {
    HttpRequest req = request();
    req.connectTimeout = ctx.connectTimeout;
    req.timeout = ctx.timeout;
    HttpResult r = ctx.http.Do(req);
    if (r.err) {
      out = {{}, r.err.Wrap(fmt::format("error calling the {} operation: ", op))};
      return r.retryable;
    }
    const std::string& resp = r.response.body;
    if (r.response.status != 200) {
      // An answer without the XML elements falls back to the status: a bare 503 gives the code
      // "503" and the message "HTTP 503".
      std::string code = XmlText(resp, "Code").value_or(std::to_string(r.response.status));
      std::string msg =
          XmlText(resp, "Message").value_or(fmt::format("HTTP {}", r.response.status));
      out = {{},
             result::Error::New(OperationErrorText(ClipServerText(ctx.secrets, code, 128), op,
                                                   ClipServerText(ctx.secrets, msg)))};
      // Judged on the code as received, not on the clipped text that went into the error.
      return IsRetryableCode(code) || IsTransientStatus(r.response.status);
    }
    std::optional<std::string> ak, sk, st, exp;
    // The fields are looked up inside this element only. When it is absent all four stay empty and
    // the check below refuses the answer.
    if (auto creds = XmlText(resp, "Credentials")) {
      ak = XmlText(*creds, "AccessKeyId");
      sk = XmlText(*creds, "SecretAccessKey");
      st = XmlText(*creds, "SessionToken");
      exp = XmlText(*creds, "Expiration");
    }
    auto t = exp ? ParseIsoTime(*exp) : std::nullopt;
    // An unreadable expiration counts as missing too, since the credentials are marked as expiring
    // and need a time.
    if (!ak || ak->empty() || !sk || sk->empty() || !st || st->empty() || !t) {
      out = {{}, result::Error::New(fmt::format("malformed {} response", op))};
      return false;
    }
    Credentials c;
    c.AccessKeyId = *ak;
    c.SecretAccessKey = *sk;
    c.SessionToken = *st;
    c.CanExpire = true;
    c.Expires = *t;
    c.Source = std::string(source);
    // These two values travel in request headers, where a line break would begin a new header.
    if (auto err = CheckCredentialHeaders(c, "AccessKeyId", "SessionToken")) {
      out = {{}, err.Wrap(fmt::format("malformed {} response: ", op))};
      return false;
    }
    out = {std::move(c), {}};
    return false;
  });
  return out;
}

result::Result<Credentials> AssumeRole(const CredentialsContext& ctx, const Credentials& source,
                                       const AssumeRoleParams& params) {
  auto target = StsEndpoint(ctx);
  if (target.err) return {{}, target.err};
  const Url& url = target.value.url;
  const std::string body = FormBody(params);

  // Capturing by reference works because CallSts runs the callback only before it returns. The
  // body is copied into each request, so a retry finds it intact.
  return CallSts(ctx, kOp, "assume-role", [&] {
    SignRequest sr;
    sr.method = "POST";
    sr.path = url.path;
    sr.body = body;
    sr.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                  {"Host", url.Authority()}};
    // Signing comes after Content-Type and Host are set and before the headers are moved out, so
    // the request carries the Authorization header made here.
    Signer("sts", target.value.signingRegion, ctx.seams.clock).Sign(sr, source);
    HttpRequest req;
    req.method = sr.method;
    req.url = url;
    req.headers = std::move(sr.headers);
    req.body = std::move(sr.body);
    return req;
  });
}

}  // namespace aws
