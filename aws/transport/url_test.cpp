/*
 * Pins down URL parsing, the loopback test and the output forms of Url. Accepted URLs are parsed
 * and written back, so each row checks ParseUrl together with Authority and String. Rejected ones
 * are compared by their full message, which fixes both the reason chosen and the absence of the
 * URL from the text. The last test builds Url values by hand to reach states that parsing does not
 * produce.
 */
#include "aws/transport/url.hpp"
#include "core/result/testing/assert_ok.hpp"

#include <gtest/gtest.h>

namespace aws {
namespace {

TEST(AwsParseUrl, AcceptsHttpAndHttpsEndpoints) {
  struct Case {
    const char* in;
    // The expected authority drops a port equal to the scheme's default: 80 for http and 443 for
    // https disappear, 8080 stays.
    const char* authority;
    // The normalized form: the scheme in lower case, and "/" added where the input has no path.
    const char* str;
  } cases[] = {
      {"https://ssm.us-east-1.amazonaws.com", "ssm.us-east-1.amazonaws.com",
       "https://ssm.us-east-1.amazonaws.com/"},
      {"HTTP://127.0.0.1:8080", "127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"http://127.0.0.1:80/", "127.0.0.1", "http://127.0.0.1/"},
      {"https://example.com:443/base/path", "example.com", "https://example.com/base/path"},
      {"http://[::1]:9000", "[::1]:9000", "http://[::1]:9000/"},
      {"http://[fd00:ec2::254]", "[fd00:ec2::254]", "http://[fd00:ec2::254]/"},
  };
  for (const auto& c : cases) {
    auto r = ParseUrl(c.in, "X");
    // Stops the test at the first URL that fails to parse, since the comparisons below need a
    // parsed value.
    ASSERT_OK(r.err) << c.in;
    EXPECT_EQ(r.value.Authority(), c.authority) << c.in;
    EXPECT_EQ(r.value.String(), c.str) << c.in;
  }
}

TEST(AwsParseUrl, RejectsWhatItCannotSendWithoutEchoingTheUrl) {
  struct Case {
    const char* in;
    // Rows with more than one possible complaint also fix the order of the checks, so moving a
    // check in ParseUrl or AuthorityError can change the message expected here.
    const char* want;
  } cases[] = {
      {"127.0.0.1:80", "invalid URL in X: missing scheme"},
      {"ftp://h/", "invalid URL in X: scheme must be http or https"},
      {"http://user:hunter2@h/", "invalid URL in X: user information is not supported"},
      {"http://h/?a=b", "invalid URL in X: query and fragment are not supported"},
      {"http://h?a", "invalid URL in X: query and fragment are not supported"},
      {"http://h:99999/", "invalid URL in X: bad port"},
      {"http://h:/", "invalid URL in X: bad port"},
      {"http://h:8a/", "invalid URL in X: bad port"},
      {"http://h:+80/", "invalid URL in X: bad port"},
      {"http://h:000080/", "invalid URL in X: bad port"},  // five digits at most
      {"http:///x", "invalid URL in X: missing host"},
      {"http://a_b!/", "invalid URL in X: bad host name"},
      {"http://a b/", "invalid URL in X: control characters and spaces are not allowed"},
      {"http://h/\r\nX-Evil: 1", "invalid URL in X: control characters and spaces are not allowed"},
      {"http://h/a\tb", "invalid URL in X: control characters and spaces are not allowed"},
      {"http://h/\x7f", "invalid URL in X: control characters and spaces are not allowed"},
      {"http://h/ ", "invalid URL in X: control characters and spaces are not allowed"},
      {"http://[::1/", "invalid URL in X: unterminated IPv6 address"},
      {"http://[zz]/", "invalid URL in X: bad IPv6 address"},
      {"http://[zz]x/", "invalid URL in X: bad IPv6 address"},  // the address is checked first
      {"http://[::1]x/", "invalid URL in X: bad port"},
      {"http://[::1]:/", "invalid URL in X: bad port"},
      {"http://:80/", "invalid URL in X: missing host"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseUrl(c.in, "X").err.message(), c.want) << c.in;
}

TEST(AwsIsLoopbackHost, Table) {
  EXPECT_TRUE(IsLoopbackHost("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackHost("127.1.2.3"));
  EXPECT_TRUE(IsLoopbackHost("::1"));
  // The name is matched without regard to case.
  EXPECT_TRUE(IsLoopbackHost("LOCALHOST"));
  EXPECT_FALSE(IsLoopbackHost("128.0.0.1"));
  EXPECT_FALSE(IsLoopbackHost("169.254.170.2"));
  // Only the whole name counts, not a name that begins with it.
  EXPECT_FALSE(IsLoopbackHost("localhost.example.com"));
}

TEST(AwsUrl, PortsAndQueryInItsForms) {
  // Made directly because ParseUrl refuses a query. The 0 port makes EffectivePort and HostPort
  // supply 443, while String leaves the port out.
  const Url v6{"https", "fd00:ec2::254", 0, "/p", "a=b"};
  EXPECT_EQ(v6.EffectivePort(), 443);
  EXPECT_EQ(v6.HostPort(), "[fd00:ec2::254]:443");
  EXPECT_EQ(v6.String(), "https://[fd00:ec2::254]/p?a=b");
  // With a port that is not the default, the same number shows up in all three forms, and the
  // empty query adds no "?".
  const Url plain{"http", "h", 8080, "/", ""};
  EXPECT_EQ(plain.EffectivePort(), 8080);
  EXPECT_EQ(plain.HostPort(), "h:8080");
  EXPECT_EQ(plain.String(), "http://h:8080/");
}

}  // namespace
}  // namespace aws
