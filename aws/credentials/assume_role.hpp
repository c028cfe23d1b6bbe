// STS AssumeRole: temporary credentials of a role, asked for with other
// credentials.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "aws/credentials/credentials.hpp"
#include "aws/ssm/endpoint.hpp"
#include "aws/transport/http.hpp"

namespace aws {

// Where STS calls go and the region they are signed for: the configured
// endpoint (AWS_ENDPOINT_URL_STS, AWS_ENDPOINT_URL, the shared config
// file's) when there is one, else the regional endpoint, or the global
// https://sts.amazonaws.com, signed for us-east-1, when no region is known or
// when AWS_STS_REGIONAL_ENDPOINTS (else the profile's sts_regional_endpoints)
// is "legacy" and the region is one that had it. "regional" is the default;
// any other value is an error naming the setting.
struct StsTarget {
  Url url;
  std::string signingRegion;
};
result::Result<StsTarget> StsEndpoint(const CredentialsContext& ctx);

// Runs the STS operation `op` with the session's retries, `request` making
// each attempt's request (signed anew where signing is needed: the signature
// carries the time). Returns the answer's temporary credentials marked with
// `source`. STS errors become "An error occurred (CODE) when calling the OP
// operation: MESSAGE" with the server's texts clipped and secrets hidden; an
// answer without complete credentials is "malformed OP response".
result::Result<Credentials> CallSts(const CredentialsContext& ctx, std::string_view op,
                                    std::string_view source,
                                    const std::function<HttpRequest()>& request);

struct AssumeRoleParams {
  std::string roleArn;
  std::string sessionName;
  std::string externalId;  // empty: not sent
  int durationSeconds = 3600;
};

inline constexpr int kMinRoleDurationSeconds = 900;
inline constexpr int kMaxRoleDurationSeconds = 43200;

// A duration_seconds setting: a whole number from 900 to 43200. nullopt for
// anything else.
std::optional<int> ParseRoleDuration(std::string_view text);

// Calls AssumeRole (Query API, POST form body) signed with `source`, with
// the standard retries. STS errors become "An error occurred (CODE) when
// calling the AssumeRole operation: MESSAGE" with the server's texts clipped
// and secrets hidden.
result::Result<Credentials> AssumeRole(const CredentialsContext& ctx, const Credentials& source,
                                       const AssumeRoleParams& params);

}  // namespace aws
