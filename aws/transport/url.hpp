// The one URL type of the AWS client: parsed once, where a setting or the
// code names it, and handed as it is to the transport.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.hpp"

namespace aws {

// An absolute http or https URL without user information or fragment.
struct Url {
  std::string scheme;   // "http" or "https"
  std::string host;     // without brackets for IPv6 literals
  int port = 0;         // 0: the scheme's default
  std::string path;     // "/" when the URL has none
  std::string query{};  // the text after "?", empty for none (ParseUrl never sets it)

  // The port the connection goes to: `port`, else 443 for https, else 80.
  int EffectivePort() const;
  // host[:port] as the Host header carries it (port only when not default).
  std::string Authority() const;
  // host:port with the port always, as a CONNECT request names it.
  std::string HostPort() const;
  // scheme://authority/path[?query]
  std::string String() const;
};

// Parses `text`. Errors name `what` (where the URL came from) but never echo
// the URL, which may carry user information. A control character or a space
// anywhere is an error, as are user information, a query and a fragment.
result::Result<Url> ParseUrl(std::string_view text, std::string_view what);

// The host and port of an authority: "host", "host:port", "[v6]",
// "[v6]:port", for ParseUrl and the proxy settings alike.
struct AuthorityParts {
  std::string_view host;                 // without brackets
  std::optional<std::string_view> port;  // the text after the ':' when there is one
  bool bracketed = false;                // an IPv6 literal in brackets
};
enum class AuthorityFault { kNone, kUnterminatedBracket, kJunkAfterBracket };
AuthorityFault SplitAuthority(std::string_view authority, AuthorityParts* out);

// True when `text` holds a control character or a space, either of which
// would end or split the request line or header a URL goes into.
bool HasControlOrSpace(std::string_view text);

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(std::string_view host);

}  // namespace aws
