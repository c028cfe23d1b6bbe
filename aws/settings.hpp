// The settings of the AWS client that an environment variable or the
// selected profile of the shared config file gives, in one table: for each,
// its variables, its profile key and the parser of its text. A variable
// that is set and not empty wins over the profile; where the text came from
// goes into the parser's messages.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "aws/seams.hpp"
#include "aws/shared_config.hpp"
#include "aws/transport/url.hpp"
#include "core/result/result.hpp"

namespace aws {

// Where a setting is looked for.
struct SettingNames {
  std::array<std::string_view, 2> variables;  // environment variables in order; "" for none
  std::string_view key;                       // key of the config profile; "" for none
};

// A setting's text and where it came from: the variable's name, or "KEY of
// the config profile (NAME)".
struct SettingText {
  std::string value;
  std::string source;
};

// The text of the first variable set and not empty, else the profile's key
// when present and not empty; nullopt when neither has one.
std::optional<SettingText> LookUp(const Env& env, const SharedConfig& shared,
                                  const SettingNames& names);

template <typename T>
struct Setting {
  SettingNames names;
  result::Result<T> (*parse)(const SettingText& text);
};

// The setting's value; nullopt when it is not set; the parser's error for a
// text it refuses.
template <typename T>
result::Result<std::optional<T>> ResolveSetting(const Setting<T>& setting, const Env& env,
                                                const SharedConfig& shared) {
  auto text = LookUp(env, shared, setting.names);
  if (!text) return {std::nullopt, {}};
  auto value = setting.parse(*text);
  if (value.err) return {std::nullopt, value.err};
  return {std::move(value.value), {}};
}

enum class RetryMode { kLegacy, kStandard, kAdaptive };

// "legacy", "standard" or "adaptive".
std::string_view RetryModeName(RetryMode mode);

// Region names are DNS labels; anything else would change the host name.
bool ValidRegion(std::string_view region);

// "Provided region_name 'REGION' doesn't match a supported format."
result::Error BadRegion(std::string_view region);

namespace settings {

// The table. Messages below are those of a refused text.

// AWS_REGION, AWS_DEFAULT_REGION, region: a DNS label (BadRegion).
extern const Setting<std::string> kRegion;
// AWS_MAX_ATTEMPTS, max_attempts: a whole number from 1 to 9999.
extern const Setting<int> kMaxAttempts;
// AWS_RETRY_MODE, retry_mode: legacy, standard or adaptive.
extern const Setting<RetryMode> kRetryMode;
// AWS_CA_BUNDLE, ca_bundle: any text.
extern const Setting<std::string> kCaBundle;
// AWS_IGNORE_CONFIGURED_ENDPOINT_URLS, ignore_configured_endpoint_urls:
// true when "true" in any letter case.
extern const Setting<bool> kIgnoreConfiguredEndpointUrls;
// AWS_STS_REGIONAL_ENDPOINTS, sts_regional_endpoints: true for "legacy",
// false for "regional".
extern const Setting<bool> kLegacyStsEndpoints;
// AWS_EC2_METADATA_DISABLED (no profile key): true when "true".
extern const Setting<bool> kEc2MetadataDisabled;
// AWS_EC2_METADATA_V1_DISABLED, ec2_metadata_v1_disabled: true when "true".
extern const Setting<bool> kEc2MetadataV1Disabled;
// AWS_EC2_METADATA_SERVICE_ENDPOINT, ec2_metadata_service_endpoint: a URL.
extern const Setting<Url> kEc2MetadataServiceEndpoint;
// AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE, ec2_metadata_service_endpoint_mode:
// true for "IPv6" (or "ipv6"); any other text is IPv4.
extern const Setting<bool> kEc2MetadataIpv6;

}  // namespace settings
}  // namespace aws
