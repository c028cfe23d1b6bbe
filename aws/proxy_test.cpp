/*
 * Checks, from two tables, when a request goes through a proxy and through which one.
 * NoProxyMatches decides whether one host is covered by a no_proxy list; ProxyFor takes an
 * environment, a scheme and a host and yields a proxy, no proxy, or an error. Environments are
 * built with MapEnv, so the process's own proxy variables do not affect the results.
 */
#include "aws/proxy.hpp"

#include <gtest/gtest.h>

#include "aws/testing/test_support.hpp"

namespace aws {
namespace {

TEST(AwsNoProxy, MatchesNamesSuffixesAddressesAndNetworks) {
  // A name entry covers the name itself and its subdomains. Letter case and a leading or trailing
  // dot make no difference, but the match must start at a label: "example.com" covers
  // ssm.example.com and not badexample.com. Commas and blanks both separate entries, and empty
  // entries match nothing.
  struct Case {
    const char* list;
    const char* host;
    bool want;
  } cases[] = {
      {"*", "anything.example", true},
      {"a.example, *", "b.example", true},
      {"example.com", "example.com", true},
      {"example.com", "EXAMPLE.com.", true},
      {"example.com", "ssm.example.com", true},
      {".example.com", "ssm.example.com", true},
      {".example.com", "example.com", true},
      {"example.com.", "sts.example.com", true},
      {"example.com", "badexample.com", false},
      {"ssm.example.com", "example.com", false},
      {"other.org,example.com", "x.example.com", true},
      {"other.org example.com", "x.example.com", true},
      {" , ,", "example.com", false},
      {"", "example.com", false},
      {"169.254.169.254", "169.254.169.254", true},
      {"169.254.169.254", "169.254.169.25", false},
      {"169.254.0.0/16", "169.254.170.2", true},
      {"10.0.0.0/8", "169.254.170.2", false},
      {"127.0.0.1/33", "127.0.0.1", false},
      {"::1", "::1", true},
      {"[::1]", "[::1]", true},
      {"fd00:ec2::/32", "fd00:ec2::254", true},
      {"fd00:ec2::/32", "fd00:ec3::254", false},
      // An address is no name and a name no address.
      {"127.0.0.1", "localhost", false},
      {"0.1", "127.0.0.1", false},
      // Entries carry no port.
      {"example.com:443", "example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoProxyMatches(c.list, c.host), c.want) << "\"" << c.list << "\" " << c.host;
  }
}

TEST(AwsProxyFor, PicksTheVariablesLibcurlReads) {
  using Vars = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    // The lower-case spelling wins when both are set, for the proxy variables and for no_proxy
    // alike. Upper-case HTTP_PROXY is the exception and is not read, as in libcurl, because CGI
    // servers fill that name from a client's Proxy header.
    Vars env;
    const char* scheme;
    const char* host;
    // Nothing after the slash means no credentials. User information is percent-decoded before it
    // is encoded as base64, and the colon stays when there is no password: "user" gives
    // base64("user:"). A proxy URL without a port gets 1080.
    std::optional<std::string> want;  // host:port/basicAuth, nullopt for no proxy
    // Empty when the case should succeed. Otherwise the text starts with the variable the bad URL
    // came from, so a user who set several can tell which to correct.
    std::string err;
  } cases[] = {
      {"none", {}, "https", "ssm.example.com", std::nullopt, ""},
      {"https lower case first",
       {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}},
       "https",
       "h",
       "a:1/",
       ""},
      {"https upper case", {{"HTTPS_PROXY", "b:2"}}, "https", "h", "b:2/", ""},
      {"http lower case", {{"http_proxy", "http://a:3128"}}, "http", "h", "a:3128/", ""},
      {"upper-case HTTP_PROXY is ignored",
       {{"HTTP_PROXY", "http://a:3128"}},
       "http",
       "h",
       std::nullopt,
       ""},
      {"https variables do not serve http",
       {{"https_proxy", "http://a:1"}},
       "http",
       "h",
       std::nullopt,
       ""},
      {"all_proxy for both", {{"ALL_PROXY", "http://c:9"}}, "http", "h", "c:9/", ""},
      {"default port",
       {{"https_proxy", "http://proxy.corp"}},
       "https",
       "h",
       "proxy.corp:1080/",
       ""},
      {"path ignored", {{"https_proxy", "http://p:8080/"}}, "https", "h", "p:8080/", ""},
      {"IPv6 proxy", {{"https_proxy", "http://[fd00::1]:8080"}}, "https", "h", "fd00::1:8080/", ""},
      {"user and password",
       {{"https_proxy", "http://us%40er:p%3Ass@p:8080"}},
       "https",
       "h",
       "p:8080/dXNAZXI6cDpzcw==",
       ""},  // base64("us@er:p:ss")
      {"user alone", {{"https_proxy", "http://user@p:1"}}, "https", "h", "p:1/dXNlcjo=", ""},
      {"no_proxy first",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "h"}, {"NO_PROXY", "x"}},
       "https",
       "h",
       std::nullopt,
       ""},
      {"NO_PROXY",
       {{"https_proxy", "http://p:1"}, {"NO_PROXY", ".example.com"}},
       "https",
       "ssm.example.com",
       std::nullopt,
       ""},
      {"no_proxy that does not match",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "other"}},
       "https",
       "h",
       "p:1/",
       ""},
      {"metadata endpoint bypassed",
       {{"http_proxy", "http://p:1"}, {"no_proxy", "169.254.169.254"}},
       "http",
       "169.254.169.254",
       std::nullopt,
       ""},
      {"https proxy scheme",
       {{"https_proxy", "https://p:1"}},
       "https",
       "h",
       std::nullopt,
       "https_proxy: only http:// proxies are supported"},
      {"socks",
       {{"ALL_PROXY", "socks5://p:1"}},
       "https",
       "h",
       std::nullopt,
       "ALL_PROXY: only http:// proxies are supported"},
      {"bad port",
       {{"https_proxy", "http://p:99999"}},
       "https",
       "h",
       std::nullopt,
       "https_proxy: bad proxy port"},
      {"no host",
       {{"https_proxy", "http://user:secret@:1"}},
       "https",
       "h",
       std::nullopt,
       "https_proxy: the proxy URL has no host"},
      {"bad escape",
       {{"https_proxy", "http://u:%zz@p:1"}},
       "https",
       "h",
       std::nullopt,
       "https_proxy: bad percent-encoding in the proxy's user information"},
      // Refused wherever they stand, even where nothing of the URL is sent.
      {"line break in the path",
       {{"https_proxy", "http://p:1/\r\nX-Evil: 1"}},
       "https",
       "h",
       std::nullopt,
       "https_proxy: control characters and spaces are not allowed"},
      {"space in the user information",
       {{"http_proxy", "http://u s:pw@p:1"}},
       "http",
       "h",
       std::nullopt,
       "http_proxy: control characters and spaces are not allowed"},
      {"trailing tab",
       {{"ALL_PROXY", "p:1\t"}},
       "https",
       "h",
       std::nullopt,
       "ALL_PROXY: control characters and spaces are not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ProxyFor(MapEnv(c.env), c.scheme, c.host);
    EXPECT_EQ(got.err.message(), c.err);
    // After an error there is no proxy to compare, so `want` is not looked at in those rows.
    if (!c.err.empty()) continue;
    // Must be an ASSERT: it guarantees that *c.want below holds a value whenever got.value does. A
    // mismatch ends the whole test, leaving later rows unrun.
    ASSERT_EQ(got.value.has_value(), c.want.has_value());
    if (got.value) {
      EXPECT_EQ(
          got.value->host + ":" + std::to_string(got.value->port) + "/" + got.value->basicAuth,
          *c.want);
    }
  }
}

}  // namespace
}  // namespace aws
