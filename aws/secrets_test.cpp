/*
 * Checks that remembered secrets are replaced by "<sensitive>" before text from a server is shown.
 * RememberSecret fills a store that RedactSecrets and ClipServerText then consult, so a test has
 * to register its secrets before it passes any text.
 */
#include "aws/secrets.hpp"

#include <gtest/gtest.h>

#include "aws/http.hpp"

namespace aws {
namespace {

constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr const char* kToken = "FQoGZXIvYXdzEXAMPLETOKEN//+=";

class AwsSecretsTest : public testing::Test {
 protected:
  // The store outlives a single test, so it is emptied on both sides: no test starts with
  // another's secrets or leaves its own behind.
  AwsSecretsTest() { ForgetSecretsForTesting(); }
  ~AwsSecretsTest() override { ForgetSecretsForTesting(); }
};

TEST_F(AwsSecretsTest, RedactsEveryKnownSecretAndCutShortStarts) {
  RememberSecret(kSecret);
  RememberSecret(kToken);
  RememberSecret("tcp port 5432");
  RememberSecret("");  // ignored: it would match everywhere
  const std::string secret = kSecret, token = kToken;
  // Twenty leading characters of a secret at the end of the text are taken for a cut-off copy and
  // hidden, while seven are left alone as too likely to be chance. Secrets that touch collapse
  // into one marker, but a "/" between them keeps two.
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
  for (const auto& c : cases) EXPECT_EQ(RedactSecrets(c.in), c.want) << c.name;
}

TEST_F(AwsSecretsTest, ServerTextIsRedactedBeforeItIsCut) {
  RememberSecret(kToken);
  const std::string token = kToken;
  // The token straddles byte 512: cutting first would leave its first bytes,
  // which no whole-token match would find any more.
  for (std::size_t before : {500u, 505u, 511u, 512u}) {
    std::string text = std::string(before, 'a') + token + std::string(100, 'b');
    std::string clipped = ClipServerText(text);
    EXPECT_EQ(clipped.find(token.substr(0, 4)), std::string::npos) << before << ": " << clipped;
    // 512 bytes of text plus the three dots that mark a cut.
    EXPECT_LE(clipped.size(), 512u + 3u);
  }
  EXPECT_EQ(ClipServerText(std::string(500, 'a') + token), std::string(500, 'a') + "<sensitive>");
  // The marker has 11 characters. After 500 others it ends at 511 and fits; after 505 it would end
  // at 516, so 7 of its characters remain before the dots.
  EXPECT_EQ(ClipServerText(std::string(505, 'a') + token), std::string(505, 'a') + "<sensit...");
  // Control characters still become blanks, after the secrets are gone.
  EXPECT_EQ(ClipServerText("a\n" + token + "\tb"), "a <sensitive> b");
}

}  // namespace
}  // namespace aws
