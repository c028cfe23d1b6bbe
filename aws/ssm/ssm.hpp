// AWS Systems Manager client: GetParametersByPath over the JSON 1.1 protocol.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aws/ssm/endpoint.hpp"
#include "aws/ssm/session.hpp"
#include "aws/transport/http.hpp"
#include "config/awsps.hpp"
#include "core/result/result.hpp"

namespace aws {

struct GetParametersByPathInput {
  std::string Path;
  bool WithDecryption = true;
  std::optional<std::string> NextToken;
};

struct SsmParameter {
  std::optional<std::string> Name;
  std::optional<std::string> Value;
  std::optional<std::string> Type;
};

struct GetParametersByPathOutput {
  std::vector<std::optional<SsmParameter>> Parameters;  // nullopt for a null entry
  std::optional<std::string> NextToken;
};

class SsmClient {
 public:
  // A client on `session`. Like the session's settings, the endpoint (see
  // ResolveEndpoint) is resolved at the first call; only a null session
  // fails here.
  static result::Result<std::unique_ptr<SsmClient>> New(std::shared_ptr<Session> session);

  // One page, with the session's retries, each attempt signed afresh; an
  // answer saying the signing time is too far off is retried once with the
  // session's clock corrected by its Date header. A 200 answer with an
  // empty body is "unexpected EOF". The first call also fails with the
  // session's errors ("You must specify a region.", a malformed shared file,
  // ...) or a malformed endpoint override. Error texts never hold parameter
  // values or secrets.
  result::Result<GetParametersByPathOutput> GetParametersByPath(const GetParametersByPathInput& in);

  // The signed request for `in`, as GetParametersByPath sends it now
  // (resolving the session and endpoint first if needed).
  result::Result<HttpRequest> BuildRequest(const GetParametersByPathInput& in,
                                           const Credentials& creds);

 private:
  explicit SsmClient(std::shared_ptr<Session> session);
  // Resolves the session and the endpoint once.
  result::Error Prepare();

  std::shared_ptr<Session> session_;
  std::optional<Url> endpoint_;
};

// Reads one GetParametersByPath response; sets `retryable` for throttling and
// transient failures. Decrypted values join `secrets`, which error texts
// never show.
result::Error ParseGetParametersByPathResponse(const HttpResponse& resp, Secrets& secrets,
                                               std::optional<GetParametersByPathOutput>* out,
                                               bool* retryable);

// The configuration's parameter store over an SsmClient.
class SsmParameterStore : public config::ParameterStore {
 public:
  // A store on `session`. Nothing is made or read before the first call.
  explicit SsmParameterStore(std::shared_ptr<Session> session);

  // One page, as SsmClient::GetParametersByPath answers it, with its
  // errors unchanged.
  result::Result<config::ParameterPage> GetParametersByPath(const std::string& path,
                                                            const std::string& token) override;

 private:
  std::shared_ptr<Session> session_;
  std::unique_ptr<SsmClient> client_;
};

// The process's parameter store: an SsmParameterStore on a session of its
// own over RealSeams(). Never destroyed.
config::ParameterStore& RealParameterStore();

}  // namespace aws
