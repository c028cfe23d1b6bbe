/*
 * Turns URL text into a Url and writes it back out in the forms that requests need. ParseUrl
 * screens the whole text first, then cuts it into scheme, authority and tail; SplitAuthority only
 * finds the pieces of the authority, and AuthorityError judges them. Hosts are stored without
 * brackets, and the output methods put them back. Port 0 stands for the scheme's default
 * throughout, which works because parsing refuses an explicit 0.
 */
#include "aws/transport/url.hpp"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "core/text/text.hpp"

namespace aws {
namespace {

bool ValidHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// A colon is enough to tell an IPv6 literal: ParseUrl lets none into an unbracketed host, since
// ValidHostChar refuses it.
std::string Bracketed(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Why `authority` is no host and port of a URL, in the order the checks
// have always run; "" when it is one.
std::string_view AuthorityError(std::string_view authority, AuthorityParts* parts) {
  const AuthorityFault fault = SplitAuthority(authority, parts);
  if (fault == AuthorityFault::kUnterminatedBracket) return "unterminated IPv6 address";
  if (parts->bracketed) {
    in6_addr a6{};
    // The copy supplies the terminating null that inet_pton needs and a string_view lacks. This
    // check precedes the junk check, so "[zz]x" reports the address and not the port.
    if (inet_pton(AF_INET6, std::string(parts->host).c_str(), &a6) != 1) return "bad IPv6 address";
  }
  if (fault == AuthorityFault::kJunkAfterBracket) return "bad port";
  // "h:" has a port that is present but empty, unlike "h", which has none.
  if (parts->port && parts->port->empty()) return "bad port";
  if (!parts->bracketed) {
    for (char c : parts->host) {
      if (!ValidHostChar(c)) return "bad host name";
    }
  }
  if (parts->host.empty()) return "missing host";
  return "";
}

}  // namespace

int Url::EffectivePort() const {
  if (port != 0) return port;
  return scheme == "https" ? 443 : 80;
}

std::string Url::Authority() const {
  bool defaultPort =
      port == 0 || (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  return defaultPort ? Bracketed(host) : fmt::format("{}:{}", Bracketed(host), port);
}

std::string Url::HostPort() const { return fmt::format("{}:{}", Bracketed(host), EffectivePort()); }

std::string Url::String() const {
  return scheme + "://" + Authority() + path + (query.empty() ? "" : "?" + query);
}

// The views in `out` point into `authority`, so its text must outlive them. On an unterminated
// bracket they stay unset; on junk after the bracket the host is already filled in.
AuthorityFault SplitAuthority(std::string_view authority, AuthorityParts* out) {
  *out = {};
  std::size_t colon = std::string_view::npos;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return AuthorityFault::kUnterminatedBracket;
    // For "[::1]:9000" the bracket closes at index 4, so the host is the 3 characters from index
    // 1, the colon is at 5 and the port is "9000".
    out->host = authority.substr(1, close - 1);
    out->bracketed = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return AuthorityFault::kJunkAfterBracket;
    if (!after.empty()) colon = close + 1;
  } else {
    // Without a colon this is npos, and the substr below then takes the whole text as host.
    colon = authority.rfind(':');
    out->host = authority.substr(0, colon);
  }
  if (colon != std::string_view::npos) out->port = authority.substr(colon + 1);
  return AuthorityFault::kNone;
}

result::Result<Url> ParseUrl(std::string_view text, std::string_view what) {
  auto fail = [&](std::string_view why) {
    return result::Result<Url>{{},
                               result::Error::New(fmt::format("invalid URL in {}: {}", what, why))};
  };
  if (HasControlOrSpace(text)) return fail("control characters and spaces are not allowed");
  Url u;
  auto colon = text.find("://");
  if (colon == std::string_view::npos) return fail("missing scheme");
  u.scheme = text::Lower(text.substr(0, colon));
  if (u.scheme != "http" && u.scheme != "https") return fail("scheme must be http or https");
  std::string_view rest = text.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // Only the authority is searched, so an '@' in the path is accepted.
  if (authority.find('@') != std::string_view::npos)
    return fail("user information is not supported");
  if (tail.find_first_of("?#") != std::string_view::npos) {
    return fail("query and fragment are not supported");
  }
  AuthorityParts parts;
  if (auto why = AuthorityError(authority, &parts); !why.empty()) return fail(why);
  u.host = std::string(parts.host);
  if (parts.port) {
    // Bounds the digits as well as the value: "000080" is refused here though it would read as 80,
    // while "99999" passes and fails the range below.
    if (parts.port->size() > 5) return fail("bad port");
    const auto p = text::ParseUint(*parts.port, 1, 65535, "port");
    if (p.err) return fail("bad port");
    u.port = static_cast<int>(p.value);
  }
  u.path = tail.empty() ? "/" : std::string(tail);
  return {std::move(u), {}};
}

bool HasControlOrSpace(std::string_view text) {
  for (unsigned char c : text) {
    // As unsigned char, bytes from 0x80 up compare as large values and pass; as a signed char they
    // would be negative and count as control characters.
    if (c <= ' ' || c == 0x7f) return true;
  }
  return false;
}

bool IsLoopbackHost(std::string_view host) {
  if (text::Lower(host) == "localhost" || host == "::1") return true;
  in_addr a4{};
  std::string h(host);
  if (inet_pton(AF_INET, h.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, h.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

}  // namespace aws
