#include "aws/ssm/endpoint.hpp"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "core/text/text.hpp"

namespace aws {
namespace {

using text::Lower;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Region names are DNS labels; anything else would change the host name.
bool ValidRegion(std::string_view r) {
  if (r.empty() || r.size() > 63 || r.front() == '-' || r.back() == '-') return false;
  for (char c : r) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool ValidHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string Url::Authority() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  bool defaultPort =
      port == 0 || (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  return defaultPort ? h : fmt::format("{}:{}", h, port);
}

std::string Url::String() const { return scheme + "://" + Authority() + path; }

result::Result<Url> ParseUrl(std::string_view text, std::string_view what) {
  auto fail = [&](std::string_view why) {
    return result::Result<Url>{{},
                               result::Error::New(fmt::format("invalid URL in {}: {}", what, why))};
  };
  if (HasControlOrSpace(text)) return fail("control characters and spaces are not allowed");
  Url u;
  auto colon = text.find("://");
  if (colon == std::string_view::npos) return fail("missing scheme");
  u.scheme = Lower(text.substr(0, colon));
  if (u.scheme != "http" && u.scheme != "https") return fail("scheme must be http or https");
  std::string_view rest = text.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos)
    return fail("user information is not supported");
  if (!tail.empty() && tail[0] != '/') return fail("query and fragment are not supported");
  if (tail.find_first_of("?#") != std::string_view::npos) {
    return fail("query and fragment are not supported");
  }
  std::string_view portText;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("unterminated IPv6 address");
    u.host = std::string(authority.substr(1, close - 1));
    in6_addr a6{};
    if (inet_pton(AF_INET6, u.host.c_str(), &a6) != 1) return fail("bad IPv6 address");
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("bad port");
      portText = after.substr(1);
      if (portText.empty()) return fail("bad port");
    }
  } else {
    auto pc = authority.rfind(':');
    u.host = std::string(authority.substr(0, pc));
    if (pc != std::string_view::npos) {
      portText = authority.substr(pc + 1);
      if (portText.empty()) return fail("bad port");
    }
    for (char c : u.host) {
      if (!ValidHostChar(c)) return fail("bad host name");
    }
  }
  if (u.host.empty()) return fail("missing host");
  if (!portText.empty()) {
    if (portText.size() > 5) return fail("bad port");
    const auto p = text::ParseUint(portText, 1, 65535, "port");
    if (p.err) return fail("bad port");
    u.port = static_cast<int>(p.value);
  }
  u.path = tail.empty() ? "/" : std::string(tail);
  return {std::move(u), {}};
}

bool HasControlOrSpace(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= ' ' || c == 0x7f) return true;
  }
  return false;
}

bool IsLoopbackHost(std::string_view host) {
  if (Lower(host) == "localhost" || host == "::1") return true;
  in_addr a4{};
  std::string h(host);
  if (inet_pton(AF_INET, h.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, h.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

result::Result<std::string> ResolveRegion(const Env& env, const SharedConfig& shared) {
  std::optional<std::string> region = EnvValue(env, "AWS_REGION");
  if (!region) region = EnvValue(env, "AWS_DEFAULT_REGION");
  if (!region) region = shared.ConfigValue("region");
  if (!region) return {"", result::Error::New("You must specify a region.")};
  if (!ValidRegion(*region)) {
    return {"", result::Error::New(fmt::format(
                    "Provided region_name '{}' doesn't match a supported format.", *region))};
  }
  return {*region, {}};
}

result::Result<std::optional<Url>> ConfiguredEndpoint(const Env& env, const SharedConfig& shared,
                                                      std::string_view service) {
  using Out = result::Result<std::optional<Url>>;
  bool ignore =
      EnvValue(env, "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS")
          ? EnvIsTrue(env, "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS")
          : Lower(shared.ConfigValue("ignore_configured_endpoint_urls").value_or("")) == "true";
  if (ignore) return {};
  auto parsed = [](const std::string& text, const std::string& what) -> Out {
    auto u = ParseUrl(text, what);
    if (u.err) return {std::nullopt, u.err};
    return {std::move(u.value), {}};
  };
  for (std::string name : {"AWS_ENDPOINT_URL_" + Upper(service), std::string("AWS_ENDPOINT_URL")}) {
    if (auto v = EnvValue(env, name)) return parsed(*v, name);
  }
  if (!shared.servicesName.empty() && !shared.servicesFound) {
    return {std::nullopt,
            result::Error::New(fmt::format("the profile is configured to use the services section "
                                           "but the \"{}\" services configuration does not exist",
                                           shared.servicesName))};
  }
  std::string key = Lower(service) + ".endpoint_url";
  auto it = shared.services.find(key);
  if (it != shared.services.end() && !it->second.empty()) {
    return parsed(it->second,
                  fmt::format("{} of the services section ({})", key, shared.servicesName));
  }
  if (auto v = shared.ConfigValue("endpoint_url")) {
    return parsed(*v, "endpoint_url of the config profile (" + shared.profileName + ")");
  }
  return {};
}

result::Result<Url> ResolveEndpoint(const Env& env, const SharedConfig& shared,
                                    std::string_view service, const std::string& region) {
  auto configured = ConfiguredEndpoint(env, shared, service);
  if (configured.err) return {{}, configured.err};
  if (configured.value) return {std::move(*configured.value), {}};
  if (!ValidRegion(region)) {
    return {{},
            result::Error::New(fmt::format(
                "Provided region_name '{}' doesn't match a supported format.", region))};
  }
  const char* suffix = region.rfind("cn-", 0) == 0 ? "amazonaws.com.cn" : "amazonaws.com";
  Url u{.scheme = "https", .host = fmt::format("{}.{}.{}", service, region, suffix), .path = "/"};
  return {std::move(u), {}};
}

}  // namespace aws
