/*
 * Pairs the names of each setting with a parser and finds the text the parser works on. LookUp
 * returns that text together with its source, and the paired parser turns it into a typed value or
 * an error. Messages made from the source tell the user which variable or profile key to correct.
 */
#include "aws/settings.hpp"

#include <fmt/format.h>

#include "core/text/text.hpp"

namespace aws {
namespace {

// T{} merely fills the value slot; callers go by the error.
template <typename T>
result::Result<T> Invalid(const SettingText& t, std::string_view allowed) {
  return {T{}, result::Error::New(
                   fmt::format("invalid {} \"{}\": must be {}", t.source, t.value, allowed))};
}

result::Result<std::string> Text(const SettingText& t) { return {t.value, {}}; }

// Any other text reads as false instead of failing, so "1" and "yes" are both false.
result::Result<bool> IsTrue(const SettingText& t) { return {text::EqualFold(t.value, "true"), {}}; }

result::Result<std::string> Region(const SettingText& t) {
  if (!ValidRegion(t.value)) return {"", BadRegion(t.value)};
  return {t.value, {}};
}

result::Result<int> MaxAttempts(const SettingText& t) {
  // At most four digits: leading zeros do not make a longer text valid.
  const auto n = text::ParseUint(t.value, 1, 9999, t.source);
  // The length is tested besides the number, so "00010" is refused for its five characters.
  if (t.value.size() > 4 || n.err) return Invalid<int>(t, "a whole number from 1 to 9999");
  return {static_cast<int>(n.value), {}};
}

result::Result<RetryMode> Mode(const SettingText& t) {
  // Comparing with RetryModeName ties the accepted spellings to the printed ones. The match is
  // case-sensitive: "ADAPTIVE" is refused.
  for (RetryMode m : {RetryMode::kLegacy, RetryMode::kStandard, RetryMode::kAdaptive}) {
    if (t.value == RetryModeName(m)) return {m, {}};
  }
  auto bad = Invalid<RetryMode>(t, "legacy, standard or adaptive");
  // RetryMode{} would be kLegacy, the first enumerator, so the failed result is given kStandard
  // instead.
  return {RetryMode::kStandard, bad.err};
}

result::Result<bool> LegacySts(const SettingText& t) {
  if (t.value == "regional") return {false, {}};
  if (t.value == "legacy") return {true, {}};
  return Invalid<bool>(t, "regional or legacy");
}

result::Result<Url> Endpoint(const SettingText& t) { return ParseUrl(t.value, t.source); }

result::Result<bool> Ipv6(const SettingText& t) {
  return {t.value == "IPv6" || t.value == "ipv6", {}};
}

}  // namespace

std::optional<SettingText> LookUp(const Env& env, const SharedConfig& shared,
                                  const SettingNames& names) {
  for (std::string_view variable : names.variables) {
    // The array has two slots; a setting with one variable leaves the second empty.
    if (variable.empty()) continue;
    if (auto v = EnvValue(env, std::string(variable)))
      return SettingText{*v, std::string(variable)};
  }
  if (names.key.empty()) return std::nullopt;
  auto v = shared.ConfigValue(std::string(names.key));
  if (!v) return std::nullopt;
  return SettingText{*v,
                     fmt::format("{} of the config profile ({})", names.key, shared.profileName)};
}

std::string_view RetryModeName(RetryMode mode) {
  switch (mode) {
    case RetryMode::kLegacy: return "legacy";
    case RetryMode::kStandard: return "standard";
    case RetryMode::kAdaptive: return "adaptive";
  }
  // Reached only by a value that is none of the enumerators.
  return "standard";
}

bool ValidRegion(std::string_view r) {
  // A DNS label has at most 63 characters and no hyphen at either end. The empty test must come
  // first, because front() and back() need a character.
  if (r.empty() || r.size() > 63 || r.front() == '-' || r.back() == '-') return false;
  for (char c : r) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

result::Error BadRegion(std::string_view region) {
  return result::Error::New(
      fmt::format("Provided region_name '{}' doesn't match a supported format.", region));
}

namespace settings {

// The extern declarations in the header give these constants external linkage; const alone would
// keep them local to this file.
const Setting<std::string> kRegion{{{"AWS_REGION", "AWS_DEFAULT_REGION"}, "region"}, Region};
const Setting<int> kMaxAttempts{{{"AWS_MAX_ATTEMPTS"}, "max_attempts"}, MaxAttempts};
const Setting<RetryMode> kRetryMode{{{"AWS_RETRY_MODE"}, "retry_mode"}, Mode};
const Setting<std::string> kCaBundle{{{"AWS_CA_BUNDLE"}, "ca_bundle"}, Text};
const Setting<bool> kIgnoreConfiguredEndpointUrls{
    {{"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS"}, "ignore_configured_endpoint_urls"}, IsTrue};
const Setting<bool> kLegacyStsEndpoints{{{"AWS_STS_REGIONAL_ENDPOINTS"}, "sts_regional_endpoints"},
                                        LegacySts};
const Setting<bool> kEc2MetadataDisabled{{{"AWS_EC2_METADATA_DISABLED"}, ""}, IsTrue};
const Setting<bool> kEc2MetadataV1Disabled{
    {{"AWS_EC2_METADATA_V1_DISABLED"}, "ec2_metadata_v1_disabled"}, IsTrue};
const Setting<Url> kEc2MetadataServiceEndpoint{
    {{"AWS_EC2_METADATA_SERVICE_ENDPOINT"}, "ec2_metadata_service_endpoint"}, Endpoint};
const Setting<bool> kEc2MetadataIpv6{
    {{"AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE"}, "ec2_metadata_service_endpoint_mode"}, Ipv6};

}  // namespace settings
}  // namespace aws
