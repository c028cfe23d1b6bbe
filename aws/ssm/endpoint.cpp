/*
 * Turns the environment and the loaded shared config into a region and a service URL.
 * ResolveEndpoint asks ConfiguredEndpoint first and builds the regional https host only when that
 * gives neither an error nor a URL. Nothing is kept between calls, and failures travel in the
 * result's err.
 */
#include "aws/ssm/endpoint.hpp"

#include <fmt/format.h>

#include "aws/settings.hpp"
#include "core/text/text.hpp"

namespace aws {
namespace {

using text::Lower;

// Only ASCII a-z change, whatever the locale: "ssm" gives "SSM", so the variable read is
// AWS_ENDPOINT_URL_SSM.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

result::Result<std::string> ResolveRegion(const Env& env, const SharedConfig& shared) {
  auto region = ResolveSetting(settings::kRegion, env, shared);
  if (region.err) return {"", region.err};
  if (!region.value) return {"", result::Error::New("You must specify a region.")};
  return {std::move(*region.value), {}};
}

result::Result<std::optional<Url>> ConfiguredEndpoint(const Env& env, const SharedConfig& shared,
                                                      std::string_view service) {
  using Out = result::Result<std::optional<Url>>;
  auto ignore = ResolveSetting(settings::kIgnoreConfiguredEndpointUrls, env, shared);
  if (ignore.value.value_or(false)) return {};
  auto parsed = [](const SettingText& t) -> Out {
    auto u = ParseUrl(t.value, t.source);
    if (u.err) return {std::nullopt, u.err};
    return {std::move(u.value), {}};
  };
  // The service's own variable, then the general one.
  const std::string own = "AWS_ENDPOINT_URL_" + Upper(service);
  if (auto t = LookUp(env, shared, {{own, "AWS_ENDPOINT_URL"}, ""})) return parsed(*t);
  // Must stay after the variables and before the profile's endpoint_url: a variable still works
  // with a missing section, but the profile's URL does not hide it.
  if (!shared.servicesName.empty() && !shared.servicesFound) {
    return {std::nullopt,
            result::Error::New(fmt::format("the profile is configured to use the services section "
                                           "but the \"{}\" services configuration does not exist",
                                           shared.servicesName))};
  }
  // Section entries sit in one flat map under keys such as "ssm.endpoint_url". An absent or empty
  // entry falls through to the profile's endpoint_url.
  std::string key = Lower(service) + ".endpoint_url";
  auto it = shared.services.find(key);
  if (it != shared.services.end() && !it->second.empty()) {
    return parsed(
        {it->second, fmt::format("{} of the services section ({})", key, shared.servicesName)});
  }
  if (auto t = LookUp(env, shared, {{}, "endpoint_url"})) return parsed(*t);
  return {};
}

result::Result<Url> ResolveEndpoint(const Env& env, const SharedConfig& shared,
                                    std::string_view service, const std::string& region) {
  auto configured = ConfiguredEndpoint(env, shared, service);
  if (configured.err) return {{}, configured.err};
  if (configured.value) return {std::move(*configured.value), {}};
  // The region becomes part of the host name, so it is checked first. A configured endpoint has
  // already returned without using it.
  if (!ValidRegion(region)) return {{}, BadRegion(region)};
  // rfind with position 0 is a prefix test: "cn-north-1" matches.
  const char* suffix = region.rfind("cn-", 0) == 0 ? "amazonaws.com.cn" : "amazonaws.com";
  Url u{.scheme = "https", .host = fmt::format("{}.{}.{}", service, region, suffix), .path = "/"};
  return {std::move(u), {}};
}

}  // namespace aws
