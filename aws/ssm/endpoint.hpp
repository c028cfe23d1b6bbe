// Region and endpoint resolution.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "aws/shared_config.hpp"
#include "aws/transport/url.hpp"
#include "core/result/result.hpp"

namespace aws {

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
