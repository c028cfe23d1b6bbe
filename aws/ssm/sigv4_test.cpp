/*
 * Checks the signer against a folder of recorded cases and against a few fixed values. For each
 * case folder the suite test turns context.json into credentials, options and a clock, parses
 * request.txt into a SignRequest, signs it and compares the trace with the expected texts. The
 * comparison follows the order in which a signature is derived, so the first mismatch points at
 * the stage that differs. The remaining tests pin the key chain, the percent-encoding and the
 * signing of one request twice.
 */
#include "aws/ssm/sigv4.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "aws/credentials/credentials.hpp"
#include "aws/testing/fakes.hpp"
#include "aws/testing/test_support.hpp"

namespace aws {
namespace {

namespace fs = std::filesystem;

// Strips trailing line ends only: "abc\r\n" gives "abc". Line breaks inside a canonical request
// are part of the compared text and stay.
std::string Chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Gives 0 to 15, or -1 for anything but a hex digit, on which PercentDecode leaves the '%' alone.
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The length test comes first, so both digits exist before they are read. "%41" becomes 'A' (4
    // * 16 + 1 = 65), while "%4" and "%zz" are copied as they stand.
    if (s[i] == '%' && i + 2 < s.size() && Unhex(s[i + 1]) >= 0 && Unhex(s[i + 2]) >= 0) {
      out += static_cast<char>(Unhex(s[i + 1]) * 16 + Unhex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// request.txt: "METHOD PATH HTTP/1.1", header lines (an indented line
// continues the previous value), a blank line, the body.
SignRequest ParseSuiteRequest(const std::string& text) {
  SignRequest req;
  std::size_t pos = text.find('\n');
  std::string first = text.substr(0, pos);
  req.method = first.substr(0, first.find(' '));
  // The last " HTTP/" ends the target, so a path may hold spaces: "GET /a b HTTP/1.1" gives rfind
  // 8 and a length of 8 - 3 - 1 = 4, "/a b".
  std::string target =
      first.substr(req.method.size() + 1, first.rfind(" HTTP/") - req.method.size() - 1);
  auto q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string::npos) {
    std::string query = target.substr(q + 1);
    std::size_t s = 0;
    while (s <= query.size()) {
      auto amp = query.find('&', s);
      std::string item = query.substr(s, amp == std::string::npos ? std::string::npos : amp - s);
      // Only the first '=' splits, so "a=b=c" is name "a" with value "b=c". An item without one
      // becomes a name with an empty value.
      auto eq = item.find('=');
      req.query.emplace_back(PercentDecode(item.substr(0, eq)),
                             eq == std::string::npos ? "" : PercentDecode(item.substr(eq + 1)));
      if (amp == std::string::npos) break;
      s = amp + 1;
    }
  }
  // `pos` is the line break before the next line. When the text ends right after a header's line
  // break, substr at text.size() yields an empty line, which ends the headers with no body.
  while (pos != std::string::npos && pos + 1 <= text.size()) {
    std::size_t next = text.find('\n', pos + 1);
    std::string line =
        text.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    pos = next;
    if (line.empty()) {
      if (pos != std::string::npos) req.body = text.substr(pos + 1);
      break;
    }
    // Needs a header before it to extend, and a non-blank character to start from.
    if (line[0] == ' ' || line[0] == '\t') {
      req.headers.back().second += " " + line.substr(line.find_first_not_of(" \t"));
      continue;
    }
    auto colon = line.find(':');
    req.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  return req;
}

TEST(AwsSigv4Suite, HeaderFormCasesMatch) {
  const fs::path dir = BW_SIGV4_SUITE_DIR;
  if (!fs::is_directory(dir)) {
    GTEST_SKIP() << "SigV4 test suite not found at " << dir
                 << " (set the CMake cache variable BW_SIGV4_SUITE_DIR to its folder)";
  }
  int cases = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::path c = entry.path();
    if (!fs::exists(c / "context.json") || !fs::exists(c / "header-signature.txt")) continue;
    SCOPED_TRACE(c.filename().string());
    ++cases;
    auto ctx = nlohmann::json::parse(awstest::ReadFile(c / "context.json"));
    Credentials creds;
    creds.AccessKeyId = ctx["credentials"]["access_key_id"];
    creds.SecretAccessKey = ctx["credentials"]["secret_access_key"];
    creds.SessionToken = ctx["credentials"].value("token", "");
    SignOptions opts;
    opts.normalizePath = ctx.value("normalize", true);
    opts.signBody = ctx.value("sign_body", false);
    opts.signSessionToken = !ctx.value("omit_session_token", false);
    auto when = ParseIsoTime(ctx["timestamp"].get<std::string>());
    ASSERT_TRUE(when.has_value());
    fake::FakeClock clock(*when);
    Signer signer(ctx["service"], ctx["region"], clock, opts);

    SignRequest req = ParseSuiteRequest(awstest::ReadFile(c / "request.txt"));
    Signer::Trace t = signer.Sign(req, creds);
    EXPECT_EQ(t.canonicalRequest, Chomp(awstest::ReadFile(c / "header-canonical-request.txt")));
    EXPECT_EQ(t.stringToSign, Chomp(awstest::ReadFile(c / "header-string-to-sign.txt")));
    EXPECT_EQ(t.signature, Chomp(awstest::ReadFile(c / "header-signature.txt")));
    // Only the Authorization line is compared, up to its line break; the expected line has no
    // space after the colon.
    std::string signedRequest = awstest::ReadFile(c / "header-signed-request.txt");
    auto a = signedRequest.find("Authorization:");
    ASSERT_NE(a, std::string::npos);
    EXPECT_EQ("Authorization:" + t.authorization,
              signedRequest.substr(a, signedRequest.find('\n', a) - a));
  }
  // Fails a folder that exists but holds no case, which the loop alone would pass.
  EXPECT_GT(cases, 0) << "no cases in " << dir;
}

TEST(AwsSigv4, SigningKeyMatchesThePublishedExample) {
  EXPECT_EQ(
      Hex(SigningKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam")),
      "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(AwsSigv4, UriEncodeKeepsOnlyUnreserved) {
  struct Case {
    std::string in;
    bool keepSlash;
    std::string want;
  } cases[] = {
      {"AZaz09-_.~", false, "AZaz09-_.~"},
      {"a b+c=d&e", false, "a%20b%2Bc%3Dd%26e"},
      {"/x/y", true, "/x/y"},
      {"/x/y", false, "%2Fx%2Fy"},
      {"\xe1\x88\xb4", false, "%E1%88%B4"},
  };
  for (const auto& c : cases) EXPECT_EQ(UriEncode(c.in, c.keepSlash), c.want) << c.in;
}

TEST(AwsSigv4, ResigningReplacesDateTokenAndAuthorization) {
  auto t = std::chrono::system_clock::from_time_t(1440938160);  // 2015-08-30T12:36:00Z
  fake::FakeClock clock(t);  // a second later for the second signing
  Signer signer("ssm", "us-east-1", clock);
  Credentials creds;
  creds.AccessKeyId = "AKID";
  creds.SecretAccessKey = "SECRET";
  creds.SessionToken = "TOKEN";
  SignRequest req;
  req.method = "POST";
  req.headers = {{"Host", "example.com"}};
  // `req` keeps the headers this adds, so the second signing starts from a request that already
  // has a date, a token and an Authorization.
  auto first = signer.Sign(req, creds);
  clock.wall += std::chrono::seconds(1);
  auto second = signer.Sign(req, creds);
  EXPECT_NE(first.signature, second.signature);
  std::map<std::string, int> count;
  for (const auto& [k, v] : req.headers) ++count[k];
  EXPECT_EQ(count["X-Amz-Date"], 1);
  EXPECT_EQ(count["X-Amz-Security-Token"], 1);
  EXPECT_EQ(count["Authorization"], 1);
  EXPECT_EQ(AmzDate(t + std::chrono::seconds(1)), "20150830T123601Z");
  for (const auto& [k, v] : req.headers) {
    if (k == "X-Amz-Date") {
      EXPECT_EQ(v, "20150830T123601Z");
    }
    if (k == "Authorization") {
      EXPECT_EQ(v, second.authorization);
    }
  }
  // The trailing comma closes the list, so a name signed twice or a signed Authorization would not
  // match.
  EXPECT_NE(second.authorization.find("SignedHeaders=host;x-amz-date;x-amz-security-token,"),
            std::string::npos);
  EXPECT_EQ(second.authorization.find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace aws
