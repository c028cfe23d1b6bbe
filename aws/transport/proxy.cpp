/*
 * Chooses the proxy for a request from environment variables and checks its URL. ProxyFor takes
 * the first variable that is set, in an order that depends on the scheme, lets NoProxyMatches rule
 * the proxy out for the host, and only then has ParseProxy split and check the value. The URL is
 * handed on as text, so parsing serves to refuse bad values and to fill in the host, port and TLS
 * flag. No state is kept between calls.
 */
#include "aws/transport/proxy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "aws/transport/url.hpp"
#include "core/text/text.hpp"

namespace aws {
namespace {

using text::EqualFold;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fails on a '%' without two hex digits after it; *out then holds what was decoded so far.
// "us%40er" gives "us@er", since 4 * 16 + 0 is 64, the code of '@'.
bool PercentDecode(std::string_view in, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    // Both digits must exist before they are read: "%4" has size 2, and 0 + 2 >= 2 refuses it.
    if (i + 2 >= in.size()) return false;
    int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

result::Result<Proxy> ParseProxy(std::string_view text, const std::string& variable) {
  auto fail = [&](std::string_view why) {
    return result::Result<Proxy>{{}, result::Error::New(fmt::format("{}: {}", variable, why))};
  };
  // Runs before the text is cut up, so a line break in the path, which is dropped below, is
  // refused too.
  if (HasControlOrSpace(text)) return fail("control characters and spaces are not allowed");
  Proxy p;
  p.variable = variable;
  std::string_view rest = text;
  auto scheme = rest.find("://");
  if (scheme == std::string_view::npos) {
    p.url = "http://" + std::string(text);
  } else {
    static constexpr std::string_view kSchemes[] = {"http",    "https",  "socks4",
                                                    "socks4a", "socks5", "socks5h"};
    const std::string_view name = rest.substr(0, scheme);
    if (std::none_of(std::begin(kSchemes), std::end(kSchemes),
                     [&](std::string_view s) { return EqualFold(name, s); })) {
      return fail("only http, https, socks4, socks4a, socks5 and socks5h proxies are supported");
    }
    p.tls = EqualFold(name, "https");
    if (p.tls) p.port = 443;
    p.url = std::string(text);
    rest = rest.substr(scheme + 3);
  }
  // The path, query and fragment go first, so that an '@' in them is not taken for the end of the
  // user information.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends the user information and the first ':' splits it, so a password may hold
  // both unescaped: "u:a:b@c@p:1" has the password "a:b@c" and the host "p".
  auto at = rest.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = rest.substr(0, at);
    auto colon = userinfo.find(':');
    std::string user, password;
    // Decoded only to find bad escapes; p.url keeps the encoded form.
    if (!PercentDecode(userinfo.substr(0, colon), &user) ||
        (colon != std::string_view::npos &&
         !PercentDecode(userinfo.substr(colon + 1), &password))) {
      return fail("bad percent-encoding in the proxy's user information");
    }
    rest = rest.substr(at + 1);
  }
  AuthorityParts parts;
  switch (SplitAuthority(rest, &parts)) {
    case AuthorityFault::kUnterminatedBracket: return fail("bad proxy host");
    case AuthorityFault::kJunkAfterBracket: return fail("bad proxy port");
    case AuthorityFault::kNone: break;
  }
  p.host = std::string(parts.host);
  // A missing port and an empty one both keep the default set above, 1080 or 443.
  const std::string_view portText = parts.port.value_or("");
  if (p.host.empty()) return fail("the proxy URL has no host");
  for (char c : p.host) {
    if (c <= ' ' || c == 0x7f) return fail("bad proxy host");
  }
  if (!portText.empty()) {
    const auto port = text::ParseUint(portText, 1, 65535, "proxy port");
    if (port.err) return fail("bad proxy port");
    p.port = static_cast<int>(port.value);
  }
  return {std::move(p), {}};
}

// Both texts are addresses of one family and the first `bits` bits agree.
bool SamePrefix(const unsigned char* a, const unsigned char* b, int bits) {
  int whole = bits / 8;
  if (std::memcmp(a, b, static_cast<std::size_t>(whole)) != 0) return false;
  int left = bits % 8;
  // For a full-length prefix a[whole] would lie past the end of the address.
  if (left == 0) return true;
  unsigned mask = (0xffu << (8 - left)) & 0xffu;
  return (a[whole] & mask) == (b[whole] & mask);
}

// `host` (an IP literal of `family`, as bytes) against one entry.
bool AddressMatches(int family, const unsigned char* host, std::string_view entry) {
  std::string_view addr = entry;
  int bits = family == AF_INET ? 32 : 128;
  auto slash = entry.find('/');
  if (slash != std::string_view::npos) {
    addr = entry.substr(0, slash);
    std::string_view b = entry.substr(slash + 1);
    // Leading zeros count: "008" passes and means 8, "0032" does not.
    if (b.size() > 3) return false;
    const auto n = text::ParseUint(b, 0, static_cast<std::uint64_t>(bits), "prefix length");
    if (n.err) return false;
    bits = static_cast<int>(n.value);
  }
  // Brackets come off after the prefix length, so "[fd00::]/8" works as well as "[::1]".
  if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']')
    addr = addr.substr(1, addr.size() - 2);
  unsigned char want[16];
  // A host name or an address of the other family does not parse here and so does not match.
  if (inet_pton(family, std::string(addr).c_str(), want) != 1) return false;
  return SamePrefix(host, want, bits);
}

}  // namespace

bool NoProxyMatches(std::string_view list, std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // Done before inet_pton, so "127.0.0.1." still counts as an address.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  unsigned char addr[16];
  const std::string hostText(host);
  int family = inet_pton(AF_INET, hostText.c_str(), addr) == 1    ? AF_INET
               : inet_pton(AF_INET6, hostText.c_str(), addr) == 1 ? AF_INET6
                                                                  : 0;
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t end = list.find_first_of(", \t", pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(pos, end - pos);
    pos = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (family != 0) {
      if (AddressMatches(family, addr, entry)) return true;
      continue;
    }
    if (entry.front() == '.') entry.remove_prefix(1);
    if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (entry.empty()) continue;
    if (EqualFold(entry, host)) return true;
    // The character before the suffix must be a dot: for "example.com" (11) and "ssm.example.com"
    // (15) that is index 3, a '.'; in "badexample.com" index 2 is 'd'. The size test keeps the
    // index from wrapping.
    if (entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
        EqualFold(host.substr(host.size() - entry.size()), entry)) {
      return true;
    }
  }
  return false;
}

result::Result<std::optional<Proxy>> ProxyFor(const Env& env, std::string_view scheme,
                                              std::string_view host) {
  const char* const https[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  const char* const http[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
  std::optional<std::string> value;
  std::string variable;
  auto pick = [&](const auto& names) {
    for (const char* name : names) {
      if (auto v = EnvValue(env, name)) {
        value = std::move(v);
        variable = name;
        return;
      }
    }
  };
  if (scheme == "https") {
    pick(https);
  } else {
    pick(http);
  }
  if (!value) return {std::nullopt, {}};
  auto noProxy = EnvValue(env, "no_proxy");
  if (!noProxy) noProxy = EnvValue(env, "NO_PROXY");
  // Checked before parsing, so a malformed proxy URL is no error for a host that bypasses it.
  if (noProxy && NoProxyMatches(*noProxy, host)) return {std::nullopt, {}};
  auto parsed = ParseProxy(*value, variable);
  if (parsed.err) return {std::nullopt, parsed.err};
  return {std::move(parsed.value), {}};
}

}  // namespace aws
