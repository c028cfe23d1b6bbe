// Region and endpoint resolution, and the small URL form the client accepts.
#pragma once

#include <string>
#include <string_view>

#include "aws/shared_config.hpp"
#include "core/result/result.hpp"

namespace aws {

// An absolute http or https URL without user information, query or fragment.
struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;    // without brackets for IPv6 literals
  int port = 0;        // 0: the scheme's default
  std::string path;    // "/" when the URL has none

  // host[:port] as the Host header carries it (port only when not default).
  std::string Authority() const;
  // scheme://authority/path
  std::string String() const;
};

// Parses `text`. Errors name `what` (where the URL came from) but never echo
// the URL, which may carry user information. A control character or a space
// anywhere is an error.
result::Result<Url> ParseUrl(std::string_view text, std::string_view what);

// True when `text` holds a control character or a space, either of which
// would end or split the request line or header a URL goes into.
bool HasControlOrSpace(std::string_view text);

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(std::string_view host);

// The region: AWS_REGION, then AWS_DEFAULT_REGION, then the profile's
// "region". "You must specify a region." when none is set.
result::Result<std::string> ResolveRegion(const Env& env, const SharedConfig& shared);

// The endpoint configured for a service ("ssm", "sts"), in the SDKs'
// order: AWS_ENDPOINT_URL_<SERVICE>, AWS_ENDPOINT_URL, the "<service> =
// endpoint_url" of the "[services NAME]" section the profile names, the
// profile's "endpoint_url". None of them counts when
// AWS_IGNORE_CONFIGURED_ENDPOINT_URLS is true (or, with that variable
// unset, the profile's "ignore_configured_endpoint_urls" is). nullopt when
// none is configured; a malformed URL is an error naming where it came from.
// A "services" setting naming a section the config file does not have is
// an error once the variables have not given the endpoint.
result::Result<std::optional<Url>> ConfiguredEndpoint(const Env& env, const SharedConfig& shared,
                                                      std::string_view service);

// The configured endpoint, otherwise https://<service>.<region>.amazonaws.com
// (".com.cn" in the China regions).
result::Result<Url> ResolveEndpoint(const Env& env, const SharedConfig& shared,
                                    std::string_view service, const std::string& region);

}  // namespace aws
