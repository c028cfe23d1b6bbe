/*
 * Fetches pages of parameters with signed HTTP requests. A call to SsmParameterStore passes to an
 * SsmClient, which resolves its settings once, then for each attempt gets credentials, builds and
 * signs a request, sends it through the session and hands the answer to
 * ParseGetParametersByPathResponse. The session is the shared state: it holds the clock offset
 * that signing applies and the secrets that are kept out of error texts. Decrypted values join
 * those secrets while a page is read, so errors of later pages are covered too.
 */
#include "aws/ssm/ssm.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/nodestructor/nodestructor.hpp"
#include "core/text/text.hpp"

namespace aws {
namespace {

using text::Lower;

constexpr std::string_view kOp = "GetParametersByPath";

// The session's clock with its wall time corrected by the offset learnt
// from the server.
class SessionClock final : public clocks::Clock {
 public:
  explicit SessionClock(const Session& session) : session_(session) {}
  SteadyTime SteadyNow() override { return session_.seams.clock.SteadyNow(); }
  // The offset is read at each call, so a correction counts from the next signature on. Steady
  // time and sleeping pass through, which keeps backoff unaffected by it.
  WallTime WallNow() override { return session_.seams.clock.WallNow() + session_.clockOffset; }
  bool SleepUntil(SteadyTime t) override { return session_.seams.clock.SleepUntil(t); }

 private:
  const Session& session_;
};

std::string_view ReasonPhrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
  }
}

// "com.amazonaws.ssm#ThrottlingException:http://..." -> "ThrottlingException"
std::string ErrorCode(std::string_view raw) {
  // The '#' goes first, so that a ':' in the part before it cannot cut the code short. A text with
  // neither mark is returned whole.
  auto hash = raw.find('#');
  if (hash != std::string_view::npos) raw.remove_prefix(hash + 1);
  auto colon = raw.find(':');
  if (colon != std::string_view::npos) raw = raw.substr(0, colon);
  return std::string(raw);
}

// `why` is printed as it is, so callers pass only fixed words, indexes and member names, with
// nothing taken from the body.
result::Error Malformed(const HttpResponse& resp, std::string_view why) {
  // The body may hold decrypted values: never quote it.
  return result::Error::New(fmt::format("{}: malformed response (HTTP {}, {} bytes): {}", kOp,
                                        resp.status, resp.body.size(), why));
}

// A JSON text member, absent or null as nullopt; any other type is an error.
bool OptionalText(const nlohmann::json& obj, const char* key, std::optional<std::string>* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

struct ServiceError {
  std::string code;
  std::string message;
};

// The code and message of a non-200 answer, as the service sends them.
ServiceError ServiceErrorOf(const HttpResponse& resp, const nlohmann::json& doc) {
  ServiceError e;
  if (!doc.is_discarded() && doc.is_object()) {
    auto type = doc.find("__type");
    if (type != doc.end() && type->is_string()) e.code = ErrorCode(type->get<std::string>());
    // "Message" counts only when "message" was absent, empty or not a text.
    for (const char* key : {"message", "Message"}) {
      auto m = doc.find(key);
      if (e.message.empty() && m != doc.end() && m->is_string()) e.message = m->get<std::string>();
    }
  }
  // The header is asked only when the body gave no code, and the status number comes last, so even
  // an HTML error page ends up with a code and a message.
  if (e.code.empty()) {
    if (auto h = resp.Header("X-Amzn-Errortype")) e.code = ErrorCode(*h);
  }
  if (e.code.empty()) e.code = std::to_string(resp.status);
  if (e.message.empty()) e.message = std::string(ReasonPhrase(resp.status));
  return e;
}

// The "Parameters" list of a page, absent or null as none.
result::Error ReadParameters(const HttpResponse& resp, const nlohmann::json& doc, Secrets& secrets,
                             std::vector<std::optional<SsmParameter>>* out) {
  auto params = doc.find("Parameters");
  if (params == doc.end() || params->is_null()) return {};
  if (!params->is_array()) return Malformed(resp, "Parameters is not a list");
  std::size_t i = 0;
  for (const auto& p : *params) {
    if (p.is_null()) {
      // Keeps its place, so list positions still match the server's.
      out->emplace_back(std::nullopt);
    } else if (!p.is_object()) {
      return Malformed(resp, fmt::format("Parameters[{}] is not an object", i));
    } else {
      SsmParameter sp;
      for (auto [key, field] : {std::pair{"Name", &sp.Name}, std::pair{"Value", &sp.Value},
                                std::pair{"Type", &sp.Type}}) {
        if (!OptionalText(p, key, field)) {
          return Malformed(resp, fmt::format("Parameters[{}].{} is not a text", i, key));
        }
      }
      // A decrypted value is a secret: no later server text may show it.
      if (sp.Type && *sp.Type == "SecureString" && sp.Value) secrets.Remember(*sp.Value);
      out->emplace_back(std::move(sp));
    }
    ++i;
  }
  return {};
}

}  // namespace

SsmClient::SsmClient(std::shared_ptr<Session> session) : session_(std::move(session)) {}

result::Result<std::unique_ptr<SsmClient>> SsmClient::New(std::shared_ptr<Session> session) {
  if (!session) return {nullptr, result::Error::New("no AWS session")};
  // The constructor is private, so std::make_unique could not call it.
  return {std::unique_ptr<SsmClient>(new SsmClient(std::move(session))), {}};
}

result::Error SsmClient::Prepare() {
  // `endpoint_` is set only once every step has succeeded, so after a failure the next call tries
  // again and reports afresh.
  if (endpoint_) return {};
  if (auto err = session_->Resolve()) return err;
  // Needs the region and shared settings of the session, so it follows Resolve.
  auto ep = ResolveEndpoint(session_->seams.env, session_->shared, "ssm", session_->region);
  if (ep.err) return ep.err;
  endpoint_ = std::move(ep.value);
  return {};
}

result::Result<HttpRequest> SsmClient::BuildRequest(const GetParametersByPathInput& in,
                                                    const Credentials& creds) {
  if (auto err = Prepare()) return {{}, err};
  const Url& endpoint = *endpoint_;
  // The ordered type writes members as inserted: Path, WithDecryption, then NextToken.
  nlohmann::ordered_json body;
  body["Path"] = in.Path;
  body["WithDecryption"] = in.WithDecryption;
  if (in.NextToken) body["NextToken"] = *in.NextToken;
  SignRequest sr;
  sr.method = "POST";
  sr.path = endpoint.path;
  try {
    // dump() throws on text that is not UTF-8; the exception becomes an ordinary error here.
    sr.body = body.dump();
  } catch (const nlohmann::json::exception&) {
    return {{}, result::Error::New(fmt::format("{}: the path is not valid UTF-8", kOp))};
  }
  sr.headers = {{"Content-Type", "application/x-amz-json-1.1"},
                {"Host", endpoint.Authority()},
                {"X-Amz-Target", "AmazonSSM.GetParametersByPath"}};
  SessionClock clock(*session_);
  // The signature covers these headers and the body, so both are moved into the request below
  // without change.
  Signer(std::string("ssm"), session_->region, clock).Sign(sr, creds);

  HttpRequest req;
  req.method = sr.method;
  req.url = endpoint;
  req.headers = std::move(sr.headers);
  req.body = std::move(sr.body);
  req.connectTimeout = session_->connectTimeout;
  req.timeout = session_->timeout;
  return {std::move(req), {}};
}

result::Result<GetParametersByPathOutput> SsmClient::GetParametersByPath(
    const GetParametersByPathInput& in) {
  // Comes before the retries because they take their settings from the resolved session, and a
  // settings error is no reason to retry.
  if (auto err = Prepare()) return {{}, err};
  std::optional<GetParametersByPathOutput> out;
  result::Error err;
  // A clock-skew answer corrects the signing clock by the server's Date and
  // earns one more round; the correction stays for later calls.
  bool corrected = false;
  // Runs twice at most: `again` is set only together with `corrected`, which is never cleared.
  for (bool again = true; again;) {
    again = false;
    // The lambda leaves its result in `err` and `out`; each attempt overwrites what the one before
    // left.
    RunWithRetries(session_->retry, session_->seams.clock, session_->seams.jitter, [&](int) {
      out.reset();
      auto creds = session_->credentials->Get();
      if (creds.err) {
        err = creds.err;
        return AttemptOutcome::kFailed;
      }
      auto req = BuildRequest(in, creds.value);
      if (req.err) {
        err = req.err;
        return AttemptOutcome::kFailed;
      }
      HttpResult r = session_->http->Do(req.value);
      if (r.err) {
        err = r.err.Wrap(fmt::format("error calling the {} operation: ", kOp));
        if (!r.retryable) return AttemptOutcome::kFailed;
        return r.timedOut ? AttemptOutcome::kTimeout : AttemptOutcome::kRetryable;
      }
      bool retryable = false;
      err = ParseGetParametersByPathResponse(r.response, session_->secrets, &out, &retryable);
      if (!err) return AttemptOutcome::kSuccess;
      // A 200 answer that cannot be read is not asked for again.
      if (r.response.status == 200) return AttemptOutcome::kFailed;
      // Parsed once more because `err` holds only the clipped, redacted text, while classification
      // needs the code and message as sent.
      auto e = ServiceErrorOf(r.response, nlohmann::json::parse(r.response.body, nullptr, false));
      if (!corrected && IsClockSkewError(e.code, e.message)) {
        auto date = r.response.Header("Date");
        auto serverNow = date ? ParseHttpDate(*date) : std::nullopt;
        if (serverNow) {
          // Measured against the uncorrected clock, so it replaces an earlier offset instead of
          // adding to it. With 12:36 here and 13:06 at the server it is +30 minutes.
          session_->clockOffset = *serverNow - session_->seams.clock.WallNow();
          corrected = again = true;
          // Ends this run of retries without a backoff; the outer loop starts the next one, and
          // `err` is overwritten there.
          return AttemptOutcome::kFailed;
        }
      }
      return ClassifyServiceError(e.code, r.response.status);
    });
  }
  if (err) return {{}, err};
  // A 200 answer with an empty body holds no page.
  if (!out) return {{}, result::Error::New("unexpected EOF")};
  return {std::move(*out), {}};
}

result::Error ParseGetParametersByPathResponse(const HttpResponse& resp, Secrets& secrets,
                                               std::optional<GetParametersByPathOutput>* out,
                                               bool* retryable) {
  *retryable = false;
  out->reset();
  // With exceptions off, a bad body gives a discarded value, which is checked below.
  auto doc = nlohmann::json::parse(resp.body, nullptr, false);

  if (resp.status != 200) {
    auto [code, message] = ServiceErrorOf(resp, doc);
    *retryable = IsRetryableCode(code) || IsTransientStatus(resp.status);
    return result::Error::New(OperationErrorText(ClipServerText(secrets, code, 128), kOp,
                                                 ClipServerText(secrets, message)));
  }

  // An empty body must leave here, before the JSON check would call it malformed. The caller sees
  // the unset `out` and reports it.
  if (resp.body.empty()) return {};  // neither output nor error
  // An answer without this header is accepted and judged by its body alone.
  if (auto ct = resp.Header("Content-Type")) {
    // Compared in lower case, shown as sent: a secret is only found in the
    // letter case it was remembered in.
    const std::string_view sent =
        text::TrimRight(std::string_view(*ct).substr(0, ct->find(';')), " ");
    // For "Text/HTML; charset=utf-8", `sent` is "Text/HTML" and `type` is "text/html".
    const std::string type = Lower(sent);
    if (type != "application/x-amz-json-1.1" && type != "application/json") {
      return result::Error::New(
          fmt::format("{}: unexpected content type {} (HTTP {})", kOp,
                      ClipServerText(secrets, sent, 128, TextQuoting::kQuoted), resp.status));
    }
  }
  if (doc.is_discarded() || !doc.is_object()) return Malformed(resp, "not a JSON object");

  // Filled aside and moved at the end, so a page that fails halfway leaves `out` empty.
  GetParametersByPathOutput o;
  if (auto err = ReadParameters(resp, doc, secrets, &o.Parameters)) return err;
  if (!OptionalText(doc, "NextToken", &o.NextToken))
    return Malformed(resp, "NextToken is not a text");
  *out = std::move(o);
  return {};
}

SsmParameterStore::SsmParameterStore(std::shared_ptr<Session> session)
    : session_(std::move(session)) {}

result::Result<config::ParameterPage> SsmParameterStore::GetParametersByPath(
    const std::string& path, const std::string& token) {
  // Kept for later calls, so a resolved endpoint serves the store from then on.
  if (!client_) {
    auto client = SsmClient::New(session_);
    if (client.err) return {{}, client.err};
    client_ = std::move(client.value);
  }
  GetParametersByPathInput in{path, true, std::nullopt};
  // An empty token means the first page, and in the result below that there is no next one.
  if (!token.empty()) in.NextToken = token;
  auto out = client_->GetParametersByPath(in);
  if (out.err) return {{}, out.err};
  config::ParameterPage page;
  page.nextToken = out.value.NextToken.value_or("");
  for (auto& p : out.value.Parameters) {
    // A null entry names nothing.
    if (!p) continue;
    page.parameters.push_back({p->Name.value_or(""), p->Value.value_or(""), p->Type.value_or("")});
  }
  return {std::move(page), {}};
}

config::ParameterStore& RealParameterStore() {
  // Built on the first call, once even if several threads arrive together, as C++ guarantees for
  // local statics.
  static nodestructor::NoDestructor<SsmParameterStore> store(
      NewSession(SessionOptions{RealSeams()}).value);
  return *store;
}

}  // namespace aws
