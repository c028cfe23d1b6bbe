/*
 * Gets temporary credentials over HTTP from STS, from a container agent or from EC2 instance
 * metadata. The three entry functions read their settings from the environment, and the metadata
 * one also from the shared config. They answer with credentials, with an error, or with neither,
 * which means the source is not set up or does not answer. Container and metadata replies go
 * through the same JSON parser, while the STS reply is handled by CallSts. Tokens are given to
 * ctx.secrets as soon as they are known, ahead of the requests and messages that could carry them.
 */
#include "aws/credentials/remote_credentials.hpp"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "aws/credentials/assume_role.hpp"
#include "aws/credentials/secrets.hpp"
#include "aws/settings.hpp"
#include "aws/ssm/endpoint.hpp"
#include "core/text/text.hpp"

namespace aws {
namespace {

// Serves as both the connect and the whole-request limit. Off an instance the lookup costs at most
// about two of these: the token request, then one token-less request.
constexpr std::chrono::milliseconds kImdsTimeout{1000};
constexpr std::chrono::milliseconds kContainerConnectTimeout{2000};
// Limits one attempt. FromContainer sends the same request again on a retry, so the total can be
// several times this.
constexpr std::chrono::milliseconds kContainerTimeout{5000};

// A token or role name as served or stored, without its line end.
std::string StripTrailingSpace(std::string_view s) {
  // Only the end is trimmed. A line break inside the value stays, so the header checks can still
  // refuse it.
  return std::string(text::TrimRight(s, " \t\n\r"));
}

// Joins the pairs in the order given. The false makes UriEncode escape slashes too, so
// "role/reader" becomes "role%2Freader".
std::string FormEncode(std::initializer_list<std::pair<std::string_view, std::string_view>> kv) {
  std::string out;
  for (const auto& [k, v] : kv) {
    if (!out.empty()) out += '&';
    out += UriEncode(k, false) + "=" + UriEncode(v, false);
  }
  return out;
}

// Works in one pass into a new string, so decoded text is not decoded again: "&amp;lt;" becomes
// "&lt;" and not "<".
void DecodeEntities(std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    auto semi = s.find(';', i);
    // Names longer than nine characters are not entities, so a bare '&' is kept as text when the
    // next semicolon is far away.
    if (semi == std::string::npos || semi - i > 10) {
      out += s[i];
      continue;
    }
    std::string_view ent(s.data() + i + 1, semi - i - 1);
    // Failure is -1 and not 0, because "&#0;" is in range and decodes to a NUL character.
    int code = -1;
    if (ent == "amp")
      code = '&';
    else if (ent == "lt")
      code = '<';
    else if (ent == "gt")
      code = '>';
    else if (ent == "quot")
      code = '"';
    else if (ent == "apos")
      code = '\'';
    else if (ent.size() >= 2 && ent.size() <= 4 && ent[0] == '#') {
      // Only ASCII appears in the fields read here.
      const auto n = text::ParseUint(ent.substr(1), 0, 127, "character reference");
      // "&#65;" gives 65, the letter A. "&#999;" is above 127, so the code is -1 and the text
      // stays as it was.
      code = n.err ? -1 : static_cast<int>(n.value);
    }
    // Copies just the '&' and goes on with the next character, so "&&lt;" still decodes its second
    // half and gives "&<".
    if (code < 0) {
      out += s[i];
      continue;
    }
    out += static_cast<char>(code);
    // The loop's own increment then steps past the semicolon.
    i = semi;
  }
  s = std::move(out);
}

}  // namespace

// This is a plain text search and not an XML parser: nesting is ignored and an opening tag with
// attributes does not match. A missing opening or closing tag gives nullopt, while "<b></b>" gives
// an empty string.
std::optional<std::string> XmlText(std::string_view xml, std::string_view tag) {
  std::string open = "<" + std::string(tag) + ">";
  std::string close = "</" + std::string(tag) + ">";
  auto b = xml.find(open);
  if (b == std::string_view::npos) return std::nullopt;
  b += open.size();
  auto e = xml.find(close, b);
  if (e == std::string_view::npos) return std::nullopt;
  std::string text(xml.substr(b, e - b));
  // Decoding comes after the cut, so an escaped closing tag inside the text cannot end it early.
  DecodeEntities(text);
  return text;
}

// Leaves Source for the caller to set. `what` names the service in the messages, and `secrets` is
// used to redact the server's own text.
result::Result<Credentials> ParseCredentialsDocument(std::string_view body, std::string_view what,
                                                     const Secrets& secrets) {
  auto malformed = [&](std::string_view why) {
    return result::Result<Credentials>{
        {}, result::Error::New(fmt::format("malformed {} response: {}", what, why))};
  };
  // The document holds secrets: parse errors are reported without its text.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  // With exceptions turned off, bad input comes back as a discarded value. Valid JSON that is an
  // array or a number is refused too, since the fields are looked up by key.
  if (doc.is_discarded() || !doc.is_object()) return malformed("not a JSON object");
  // A value that is not a string counts as missing, so a numeric AccessKeyId is reported as "no
  // AccessKeyId".
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // Checked before the keys, so a failure document without keys is reported by its code. A
  // document with no Code at all is accepted.
  if (auto code = text("Code"); code && *code != "Success") {
    return {
        {},
        result::Error::New(fmt::format("{} answered with code {}", what,
                                       ClipServerText(secrets, *code, 64, TextQuoting::kQuoted)))};
  }
  Credentials c;
  auto ak = text("AccessKeyId");
  auto sk = text("SecretAccessKey");
  if (!ak || ak->empty()) return malformed("no AccessKeyId");
  if (!sk || sk->empty()) return malformed("no SecretAccessKey");
  c.AccessKeyId = *ak;
  c.SecretAccessKey = *sk;
  c.SessionToken = text("Token").value_or("");
  if (auto exp = text("Expiration")) {
    auto t = ParseIsoTime(*exp);
    // An expiry that cannot be read refuses the whole document; otherwise the credentials would
    // pass as ones that do not expire.
    if (!t) return malformed("bad Expiration");
    c.CanExpire = true;
    c.Expires = *t;
  }
  // The labels are the JSON field names, so the message points at the field that cannot be sent as
  // a header.
  if (auto err = CheckCredentialHeaders(c, "AccessKeyId", "Token"))
    return {{}, err.Wrap(fmt::format("malformed {} response: ", what))};
  return {std::move(c), {}};
}

// The role is checked before the token file is opened. The file is read again on each call, so a
// replaced token is picked up.
FoundCredentials FromWebIdentity(const CredentialsContext& ctx) {
  auto tokenFile = EnvValue(ctx.seams.env, "AWS_WEB_IDENTITY_TOKEN_FILE");
  if (!tokenFile) return {};
  auto roleArn = EnvValue(ctx.seams.env, "AWS_ROLE_ARN");
  if (!roleArn) {
    return {std::nullopt,
            result::Error::New("AWS_WEB_IDENTITY_TOKEN_FILE is set but AWS_ROLE_ARN is not")};
  }
  auto token = ReadSharedFile(*tokenFile, false);
  if (token.err) return {std::nullopt, token.err.Wrap("unable to read web identity token: ")};
  std::string t = StripTrailingSpace(token.value);
  // Must come before the STS call, so that a reply echoing the token can be redacted.
  ctx.secrets.Remember(t);
  // A file holding just a line end is empty after trimming, and STS is not asked.
  if (t.empty()) {
    return {std::nullopt,
            result::Error::New(fmt::format("web identity token file \"{}\" is empty", *tokenFile))};
  }
  auto session = EnvValue(ctx.seams.env, "AWS_ROLE_SESSION_NAME");
  if (!session) {
    // Without a name from the environment one is made from the clock: 1700000000 seconds since the
    // epoch gives "bw-dump-1700000000".
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
        ctx.seams.clock.WallNow().time_since_epoch());
    session = fmt::format("bw-dump-{}", secs.count());
  }
  auto creds = AssumeRoleWithWebIdentity(ctx, *roleArn, *session, t);
  if (creds.err) return {std::nullopt, creds.err};
  return {std::move(creds.value), {}};
}

// The token in the form body is what proves the caller's identity, so no credentials are needed
// beforehand.
result::Result<Credentials> AssumeRoleWithWebIdentity(const CredentialsContext& ctx,
                                                      const std::string& roleArn,
                                                      const std::string& sessionName,
                                                      const std::string& token) {
  static constexpr std::string_view kOp = "AssumeRoleWithWebIdentity";
  auto target = StsEndpoint(ctx);
  if (target.err) return {{}, target.err};
  const Url& endpoint = target.value.url;
  // CallSts is given a function that builds the request. It refers to the parameters and to
  // `target`, so it must not be kept after this call returns.
  return CallSts(ctx, kOp, "web-identity", [&] {
    HttpRequest req;
    req.method = "POST";
    req.url = endpoint;
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
    req.body = FormEncode({{"Action", kOp},
                           {"Version", "2011-06-15"},
                           {"RoleArn", roleArn},
                           {"RoleSessionName", sessionName},
                           {"WebIdentityToken", token}});
    return req;
  });
}

namespace {

// The container endpoint's URL; nullopt when neither variable is set.
result::Result<std::optional<Url>> ContainerUrl(const CredentialsContext& ctx) {
  using Out = result::Result<std::optional<Url>>;
  // The relative variable wins when both are set, and the full one is then not even parsed.
  auto rel = EnvValue(ctx.seams.env, "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
  auto full = EnvValue(ctx.seams.env, "AWS_CONTAINER_CREDENTIALS_FULL_URI");
  result::Result<Url> url;
  if (rel) {
    // Without the added slash, "v2/x" would run on into the host name of the base URL.
    std::string path = (*rel)[0] == '/' ? *rel : "/" + *rel;
    url = ParseUrl(ctx.containerBaseUrl + path, "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
  } else if (full) {
    url = ParseUrl(*full, "AWS_CONTAINER_CREDENTIALS_FULL_URI");
    const std::string& host = url.value.host;
    // Over plain http the authorization token and the returned keys would cross the network
    // readable, hence the short list of hosts. An https URL may name any host.
    if (!url.err && url.value.scheme == "http" && !IsLoopbackHost(host) &&
        host != "169.254.170.2" && host != "169.254.170.23" && host != "fd00:ec2::23") {
      return Out{std::nullopt,
                 result::Error::New(fmt::format(
                     "AWS_CONTAINER_CREDENTIALS_FULL_URI: host \"{}\" is not allowed over http; "
                     "use https, a loopback address, 169.254.170.2, 169.254.170.23 or fd00:ec2::23",
                     host))};
    }
  } else {
    // Neither variable set is no error: FromContainer then reports no credentials.
    return Out{};
  }
  if (url.err) return Out{std::nullopt, url.err};
  return Out{std::move(url.value), {}};
}

// The Authorization header's value for the container endpoint, from
// AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE or AWS_CONTAINER_AUTHORIZATION_TOKEN;
// nullopt when neither gives one.
result::Result<std::optional<std::string>> ContainerAuthorization(const CredentialsContext& ctx) {
  // The token file wins over the variable. Text from the file is trimmed, the variable's is taken
  // as it is.
  std::optional<std::string> auth;
  std::string authName;  // where it came from, for the message that refuses it
  if (auto file = EnvValue(ctx.seams.env, "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
    auto t = ReadSharedFile(*file, false);
    if (t.err) return {std::nullopt, t.err.Wrap("unable to read container authorization token: ")};
    auth = StripTrailingSpace(t.value);
    authName = "the token file of AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE";
  } else {
    auth = EnvValue(ctx.seams.env, "AWS_CONTAINER_AUTHORIZATION_TOKEN");
    authName = "AWS_CONTAINER_AUTHORIZATION_TOKEN";
  }
  if (!auth) return {};
  ctx.secrets.Remember(*auth);
  if (auto err = CheckHeaderValue(*auth, authName)) return {std::nullopt, err};
  return {std::move(auth), {}};
}

}  // namespace

// Both settings are resolved before the first attempt, so a bad one fails without a request. Each
// attempt overwrites `out` and returns whether to try again, so after the last one `out` holds the
// final outcome.
FoundCredentials FromContainer(const CredentialsContext& ctx) {
  auto url = ContainerUrl(ctx);
  if (url.err || !url.value) return {std::nullopt, url.err};
  auto auth = ContainerAuthorization(ctx);
  if (auth.err) return {std::nullopt, auth.err};

  HttpRequest req;
  req.url = std::move(*url.value);
  req.headers = {{"Accept", "application/json"}};
  // An empty token file gives an empty value, which sends no header rather than a blank one.
  if (auth.value && !auth.value->empty()) req.headers.emplace_back("Authorization", *auth.value);
  req.connectTimeout = kContainerConnectTimeout;
  req.timeout = kContainerTimeout;

  FoundCredentials out;
  RunWithRetries(ctx.retry, ctx.seams.clock, ctx.seams.jitter, [&](int) {
    HttpResult r = ctx.http.Do(req);
    if (r.err) {
      out = {std::nullopt, r.err.Wrap("unable to get container credentials: ")};
      return r.retryable;
    }
    if (r.response.status != 200) {
      out = {std::nullopt,
             result::Error::New(fmt::format("unable to get container credentials: GET {}: HTTP {}",
                                            req.url.String(), r.response.status))};
      // Throttling (429) is worth another try, as are the transient statuses. Other statuses end
      // the loop with this error.
      return IsTransientStatus(r.response.status) || r.response.status == 429;
    }
    auto c = ParseCredentialsDocument(r.response.body, "container credentials", ctx.secrets);
    if (c.err) {
      out = {std::nullopt, c.err};
      // A malformed document ends the loop; asking again is left to the caller.
      return false;
    }
    c.value.Source = "container";
    out = {std::move(c.value), {}};
    return false;
  });
  return out;
}

namespace {

// Where instance metadata is: the endpoint setting, which wins over the
// mode setting, else the IPv6 or the IPv4 address.
result::Result<Url> ImdsBase(const CredentialsContext& ctx) {
  // A malformed endpoint is an error and does not fall through to the default addresses.
  auto endpoint = ResolveSetting(settings::kEc2MetadataServiceEndpoint, ctx.seams.env, ctx.shared);
  if (endpoint.err) return {{}, endpoint.err};
  if (endpoint.value) return {std::move(*endpoint.value), {}};
  auto ipv6 = ResolveSetting(settings::kEc2MetadataIpv6, ctx.seams.env, ctx.shared);
  const char* host = ipv6.value.value_or(false) ? "fd00:ec2::254" : "169.254.169.254";
  // Port 0 stands for no explicit port, so the URL is written without one.
  return {Url{"http", host, 0, "/", ""}, {}};
}

// One request to instance metadata: `path` below `base`.
HttpResult ImdsCall(const CredentialsContext& ctx, const Url& base, const std::string& method,
                    std::string_view path, Headers headers) {
  HttpRequest req;
  req.method = method;
  req.url = base;
  req.url.path = std::string(text::TrimRight(base.path, "/")) + std::string(path);
  req.headers = std::move(headers);
  req.connectTimeout = kImdsTimeout;
  req.timeout = kImdsTimeout;
  return ctx.http.Do(req);
}

// What the token request came to: the header that carries the token (none
// for the token-less IMDSv1 requests), or no credentials at all.
struct ImdsAuth {
  // The defaults, reachable with no headers, describe the token-less case. False ends the lookup
  // with neither credentials nor an error.
  bool reachable = true;
  Headers headers;
};

result::Result<ImdsAuth> ImdsToken(const CredentialsContext& ctx, const Url& base) {
  // Asks for a token lasting 21600 seconds, six hours, though it serves just the two requests that
  // follow.
  HttpResult tok = ImdsCall(ctx, base, "PUT", "/latest/api/token",
                            {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}});
  if (!tok.err && tok.response.status == 200) {
    std::string token = StripTrailingSpace(tok.response.body);
    // A token that cannot go into a header is treated like no answer, not like a refusal, so there
    // is no token-less fallback.
    if (token.empty() || !IsSendableHeaderValue(token)) return {ImdsAuth{false, {}}, {}};
    ctx.secrets.Remember(token);
    return {ImdsAuth{true, {{"X-aws-ec2-metadata-token", token}}}, {}};
  }
  // As the SDKs: a service that refuses or ignores the token request may
  // still answer the token-less (IMDSv1) requests.
  long st = tok.err ? 0 : tok.response.status;
  // A transport error other than a time-out gives status 0 and ends here, as do 400 and 500. Only
  // a time-out, 403, 404 or 405 goes on to the fallback.
  if (!tok.timedOut && st != 403 && st != 404 && st != 405) return {ImdsAuth{false, {}}, {}};
  std::string why = tok.timedOut ? "timed out" : fmt::format("failed with HTTP {}", st);
  // The raw setting is looked up because the message names its source, the variable or the
  // profile.
  auto v1Disabled = LookUp(ctx.seams.env, ctx.shared, settings::kEc2MetadataV1Disabled.names);
  if (v1Disabled && settings::kEc2MetadataV1Disabled.parse(*v1Disabled).value) {
    return {{},
            result::Error::New(fmt::format(
                "unable to get instance credentials: the IMDSv2 token request {} and the IMDSv1 "
                "fallback is disabled by {}",
                why, v1Disabled->source))};
  }
  return {ImdsAuth{}, {}};
}

}  // namespace

FoundCredentials FromInstanceMetadata(const CredentialsContext& ctx) {
  // Comes first, so a disabled service gets no request at all.
  if (ResolveSetting(settings::kEc2MetadataDisabled, ctx.seams.env, ctx.shared)
          .value.value_or(false))
    return {};
  auto base = ImdsBase(ctx);
  if (base.err) return {std::nullopt, base.err};
  // Not being on an instance is the normal case: no answer means no credentials.
  auto auth = ImdsToken(ctx, base.value);
  if (auth.err || !auth.value.reachable) return {std::nullopt, auth.err};

  const std::string credsPath = "/latest/meta-data/iam/security-credentials/";
  HttpResult roles = ImdsCall(ctx, base.value, "GET", credsPath, auth.value.headers);
  // A failure here is no error, since an instance without a role has nothing to list. Once a role
  // name is known, failures below are reported.
  if (roles.err || roles.response.status != 200) return {};
  // Uses the first line when several come back. Without a newline, find gives npos and substr
  // keeps the whole body.
  std::string role = roles.response.body.substr(0, roles.response.body.find('\n'));
  role = StripTrailingSpace(role);
  if (role.empty()) return {};

  // The role name is escaped, slashes included, so it stays one path segment.
  HttpResult doc =
      ImdsCall(ctx, base.value, "GET", credsPath + UriEncode(role, false), auth.value.headers);
  if (doc.err) return {std::nullopt, doc.err.Wrap("unable to get instance credentials: ")};
  if (doc.response.status != 200) {
    return {std::nullopt, result::Error::New(fmt::format(
                              "unable to get instance credentials: HTTP {}", doc.response.status))};
  }
  auto c =
      ParseCredentialsDocument(doc.response.body, "instance metadata credentials", ctx.secrets);
  if (c.err) return {std::nullopt, c.err};
  c.value.Source = "imds";
  return {std::move(c.value), {}};
}

}  // namespace aws
