/*
 * Tests no_proxy matching and the choice of a proxy, each as a table of rows run through one loop.
 * The first table calls NoProxyMatches directly; the second goes through ProxyFor with a map of
 * variables, so picking, bypassing and URL parsing are covered together. An expected proxy is
 * written as one string and an expected error as the full message, which pins host, port, URL and
 * wording at once.
 */
#include "aws/transport/proxy.hpp"

#include <gtest/gtest.h>

#include "aws/testing/test_support.hpp"
#include "core/text/text.hpp"

namespace aws {
namespace {

TEST(AwsNoProxy, MatchesNamesSuffixesAddressesAndNetworks) {
  struct Case {
    const char* list;
    // May carry brackets or a trailing dot, which the matcher takes off before it compares.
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
      {"127.0.0.0/008", "127.0.0.1", true},
      {"127.0.0.1/0032", "127.0.0.1", false},  // three digits at most
      {"127.0.0.1/+32", "127.0.0.1", false},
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
    // The list is quoted in the failure text because it can be empty or start with a blank, as " ,
    // ," does.
    EXPECT_EQ(NoProxyMatches(c.list, c.host), c.want) << "\"" << c.list << "\" " << c.host;
  }
}

TEST(AwsProxyFor, PicksTheVariablesLibcurlReads) {
  using Vars = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    // A name left out counts as unset; the row "none" sets nothing and expects no proxy.
    Vars env;
    const char* scheme;
    const char* host;
    // The host has no brackets, so an IPv6 proxy reads "fd00::1:8080" here. The string is meant
    // for comparison only, not for parsing.
    std::optional<std::string> want;  // "host:port url", nullopt for no proxy
    // The whole message, starting with the variable that was picked. Empty means no error, and
    // then `want` decides.
    std::string err;
  } cases[] = {
      {"none", {}, "https", "ssm.example.com", std::nullopt, ""},
      {"https lower case first",
       {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}},
       "https",
       "h",
       "a:1 http://a:1",
       ""},
      {"https upper case", {{"HTTPS_PROXY", "b:2"}}, "https", "h", "b:2 http://b:2", ""},
      {"http lower case",
       {{"http_proxy", "http://a:3128"}},
       "http",
       "h",
       "a:3128 http://a:3128",
       ""},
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
      {"all_proxy for both", {{"ALL_PROXY", "http://c:9"}}, "http", "h", "c:9 http://c:9", ""},
      {"default port",
       {{"https_proxy", "http://proxy.corp"}},
       "https",
       "h",
       "proxy.corp:1080 http://proxy.corp",
       ""},
      {"path", {{"https_proxy", "http://p:8080/"}}, "https", "h", "p:8080 http://p:8080/", ""},
      {"IPv6 proxy",
       {{"https_proxy", "http://[fd00::1]:8080"}},
       "https",
       "h",
       "fd00::1:8080 http://[fd00::1]:8080",
       ""},
      {"user and password",
       {{"https_proxy", "http://us%40er:p%3Ass@p:8080"}},
       "https",
       "h",
       "p:8080 http://us%40er:p%3Ass@p:8080",
       ""},
      {"user alone", {{"https_proxy", "http://user@p:1"}}, "https", "h", "p:1 http://user@p:1", ""},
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
       "p:1 http://p:1",
       ""},
      {"metadata endpoint bypassed",
       {{"http_proxy", "http://p:1"}, {"no_proxy", "169.254.169.254"}},
       "http",
       "169.254.169.254",
       std::nullopt,
       ""},
      {"https proxy", {{"https_proxy", "HTTPS://p:1"}}, "https", "h", "p:1 HTTPS://p:1", ""},
      {"https proxy's default port",
       {{"https_proxy", "https://p"}},
       "https",
       "h",
       "p:443 https://p",
       ""},
      {"socks5", {{"ALL_PROXY", "socks5://p:1"}}, "https", "h", "p:1 socks5://p:1", ""},
      {"socks5h's default port",
       {{"ALL_PROXY", "socks5h://p"}},
       "http",
       "h",
       "p:1080 socks5h://p",
       ""},
      {"another scheme",
       {{"https_proxy", "ftp://p:1"}},
       "https",
       "h",
       std::nullopt,
       "https_proxy: only http, https, socks4, socks4a, socks5 and socks5h proxies are supported"},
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
    // All rows share the checks below, so a failure needs the row's name to be traced back.
    SCOPED_TRACE(c.name);
    auto got = ProxyFor(MapEnv(c.env), c.scheme, c.host);
    // Also compared where no error is expected, so that an unexpected one shows its text.
    EXPECT_EQ(got.err.message(), c.err);
    // Error rows end here; their value is not looked at.
    if (!c.err.empty()) continue;
    // Fatal because *c.want is read below whenever got.value is set. A mismatch ends the whole
    // test, so later rows do not run.
    ASSERT_EQ(got.value.has_value(), c.want.has_value());
    if (got.value) {
      EXPECT_EQ(got.value->host + ":" + std::to_string(got.value->port) + " " + got.value->url,
                *c.want);
      EXPECT_EQ(got.value->tls, got.value->url.rfind("http://", 0) != 0 &&
                                    text::EqualFold(got.value->url.substr(0, 8), "https://"));
    }
  }
}

}  // namespace
}  // namespace aws
