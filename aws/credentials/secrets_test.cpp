/*
 * Checks redaction directly through Secrets::Redact, then through ClipServerText, which redacts,
 * escapes and shortens a text. Each test first fills the fixture's set and then compares whole
 * outputs or their lengths, mostly from tables whose row names appear in a failure.
 */
#include "aws/credentials/secrets.hpp"

#include <gtest/gtest.h>

#include "aws/transport/http.hpp"

namespace aws {
namespace {

constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr const char* kToken = "FQoGZXIvYXdzEXAMPLETOKEN//+=";

class AwsSecretsTest : public testing::Test {
 protected:
  // The framework builds a new fixture for each test, so secrets remembered in one are unknown to
  // the next.
  Secrets secrets;
};

TEST_F(AwsSecretsTest, RedactsEveryKnownSecretAndCutShortStarts) {
  secrets.Remember(kSecret);
  secrets.Remember(kToken);
  secrets.Remember("tcp port 5432");
  secrets.Remember("");  // ignored: it would match everywhere
  // The constants become strings so that the rows can join them with + and take parts of them with
  // substr.
  const std::string secret = kSecret, token = kToken;
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"none", "The security token included in the request is invalid.",
       "The security token included in the request is invalid."},
      {"token in a canonical request", "x-amz-security-token:" + token + "\nhost:ssm",
       "x-amz-security-token:<sensitive>\nhost:ssm"},
      {"each occurrence", secret + " and " + secret + "/" + token,
       "<sensitive> and <sensitive>/<sensitive>"},
      {"adjacent secrets", secret + token, "<sensitive>"},
      {"URI-encoded in a query", "WebIdentityToken=FQoGZXIvYXdzEXAMPLETOKEN%2F%2F%2B%3D&x=1",
       "WebIdentityToken=<sensitive>&x=1"},
      {"SecureString value", "filter tcp port 5432 rejected", "filter <sensitive> rejected"},
      {"start of a secret cut short by the server", "key " + secret.substr(0, 20),
       "key <sensitive>"},
      {"too short a start to tell", "key " + secret.substr(0, 7), "key " + secret.substr(0, 7)},
      {"start that is not at the end", secret.substr(0, 20) + " then",
       secret.substr(0, 20) + " then"},
      {"empty", "", ""},
  };
  // The start rows sit around kMinSecretTail: 20 bytes at the end are hidden, 7 are kept, and 20
  // bytes followed by more text are kept because only a tail counts as cut short.
  for (const auto& c : cases) EXPECT_EQ(secrets.Redact(c.in), c.want) << c.name;
}

TEST_F(AwsSecretsTest, ServerTextIsRedactedBeforeItIsCut) {
  secrets.Remember(kToken);
  const std::string token = kToken;
  // The token straddles byte 512: cutting first would leave its first bytes,
  // which no whole-token match would find any more.
  for (std::size_t before : {500u, 505u, 511u, 512u}) {
    std::string text = std::string(before, 'a') + token + std::string(100, 'b');
    std::string clipped = ClipServerText(secrets, text);
    // Four bytes of the token are enough to show a leak. With 511 or 512 bytes before it, only one
    // byte of the mark or none fits.
    EXPECT_EQ(clipped.find(token.substr(0, 4)), std::string::npos) << before << ": " << clipped;
    // The limit covers the text itself; the three dots come on top.
    EXPECT_LE(clipped.size(), 512u + 3u);
  }
  // 500 bytes and the 11 of the mark make 511, so nothing is cut.
  EXPECT_EQ(ClipServerText(secrets, std::string(500, 'a') + token),
            std::string(500, 'a') + "<sensitive>");
  // 505 bytes leave room for 7 of the mark's 11, so the mark itself is cut, which gives away
  // nothing of the token.
  EXPECT_EQ(ClipServerText(secrets, std::string(505, 'a') + token),
            std::string(505, 'a') + "<sensit...");
  // Control characters are escaped after the secrets are gone: a secret
  // between them is still found.
  EXPECT_EQ(ClipServerText(secrets, "a\n" + token + "\tb"), "a\\n<sensitive>\\tb");
}

TEST_F(AwsSecretsTest, ServerTextKeepsToOneLineWithEscapes) {
  secrets.Remember(kToken);
  const std::string token = kToken;
  struct Case {
    const char* name;
    // The row with a NUL passes its length, 10, because a string built from the literal alone
    // would end at that NUL.
    std::string in;
    // Counts bytes as shown, not as received: ESC becomes the four bytes \x1b, so "ab" and ESC
    // need 6 and are cut at 5. The two-byte é after "ab" needs 4 and is dropped whole at 3.
    std::size_t max;
    std::string bare;    // TextQuoting::kBare
    std::string quoted;  // TextQuoting::kQuoted
  } cases[] = {
      {"plain", "Rate exceeded", 512, "Rate exceeded", "\"Rate exceeded\""},
      {"line breaks and tab", "a\r\nb\tc", 512, "a\\r\\nb\\tc", "\"a\\r\\nb\\tc\""},
      {"NUL, ESC and DEL", std::string("x\0y\x1b[31mz\x7f", 10), 512, "x\\x00y\\x1b[31mz\\x7f",
       "\"x\\x00y\\x1b[31mz\\x7f\""},
      {"not UTF-8", "a\xff\xc3", 512, "a\\xff\\xc3", "\"a\\xff\\xc3\""},
      {"non-printable character", "a\u202eb", 512, "a\\u202eb", "\"a\\u202eb\""},
      {"printable character", "caf\u00e9", 512, "caf\u00e9", "\"caf\u00e9\""},
      {"quote and backslash", "say \"hi\" \\", 512, "say \"hi\" \\", "\"say \\\"hi\\\" \\\\\""},
      {"secret among controls", "\x1b" + token + "\r", 512, "\\x1b<sensitive>\\r",
       "\"\\x1b<sensitive>\\r\""},
      {"cut before an escape, not inside it", "ab\x1b", 5, "ab...", "\"ab...\""},
      {"an escape that fits", "ab\x1b", 6, "ab\\x1b", "\"ab\\x1b\""},
      {"cut before a character, not inside it", "ab\u00e9z", 3, "ab...", "\"ab...\""},
      {"empty", "", 512, "", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClipServerText(secrets, c.in, c.max), c.bare) << c.name;
    // The outer quotes are not counted in max, so both modes cut at the same place unless the text
    // holds a quote or backslash, which only this mode escapes.
    EXPECT_EQ(ClipServerText(secrets, c.in, c.max, TextQuoting::kQuoted), c.quoted) << c.name;
  }
}

}  // namespace
}  // namespace aws
