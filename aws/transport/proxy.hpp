// Which proxy, if any, a request goes through: the variables libcurl reads,
// with its rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "aws/shared_config.hpp"
#include "core/result/result.hpp"

namespace aws {

// A proxy as libcurl takes it: http:// (requests for http URLs in absolute
// form, https requests through a CONNECT tunnel), https:// (the same over
// TLS to the proxy), or socks4://, socks4a://, socks5://, socks5h://.
struct Proxy {
  std::string url;       // the variable's value, "http://" put before a value without a scheme
  std::string host;      // without brackets for IPv6 literals
  int port = 1080;       // libcurl's default when the URL has none (443 for https://)
  bool tls = false;      // an https:// proxy
  std::string variable;  // the variable it came from, for error texts
};

// The proxy for a request to `scheme`://`host`: for https, https_proxy then
// HTTPS_PROXY; for http, http_proxy only (HTTP_PROXY can be set by a CGI
// request's "Proxy:" header, so libcurl ignores it); then all_proxy and
// ALL_PROXY. None when no variable is set or no_proxy (then NO_PROXY)
// matches `host`. A proxy URL of another scheme, or without a host and an
// optional port and user:password, or that holds a control character or a
// space anywhere, is an error naming the variable but not its value, which
// may carry a password.
result::Result<std::optional<Proxy>> ProxyFor(const Env& env, std::string_view scheme,
                                              std::string_view host);

// True when `host` matches the no_proxy list `list`: comma- or
// blank-separated entries, each "*" (everything), a host name that matches
// itself and its subdomains (a leading "." is ignored), an IP address, or an
// IP network in CIDR form. Letter case and a trailing "." of the host are
// ignored; entries carry no port.
bool NoProxyMatches(std::string_view list, std::string_view host);

}  // namespace aws
