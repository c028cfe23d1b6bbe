// The libcurl the program links: HTTP and HTTPS over OpenSSL, nothing else
// that would parse or store anything on the program's behalf.
#include <curl/curl.h>

#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

// curl_version_info reports on the library the test runs with, not on the headers it was compiled
// with. The version is compared whole, so a move to another libcurl has to change it here.
TEST(Libcurl, SpeaksHttpAndHttpsOverOpensslOnly) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->version, "7.88.1");
  std::set<std::string> protocols;
  for (const char* const* p = info->protocols; *p != nullptr; ++p) protocols.insert(*p);
  // Comparing whole sets fails on an extra protocol as well as on a missing one.
  EXPECT_EQ(protocols, (std::set<std::string>{"http", "https"}));
  ASSERT_NE(info->ssl_version, nullptr);
  // rfind from position 0 can match only at the start, so this is a prefix test that accepts 3.x
  // releases.
  EXPECT_EQ(std::string(info->ssl_version).rfind("OpenSSL/3.", 0), 0u) << info->ssl_version;
  // A null text or a zero number means the library was built without that component.
  EXPECT_EQ(info->libz_version, nullptr);
  EXPECT_EQ(info->libidn, nullptr);
  EXPECT_EQ(info->nghttp2_version, nullptr);
  EXPECT_EQ(info->brotli_ver_num, 0u);
  EXPECT_EQ(info->zstd_ver_num, 0u);
}

TEST(Libcurl, FeaturesAreTheFewTheProgramUses) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  // A row with wanted false fails when the feature is present, so each row pins its bit either
  // way.
  const struct {
    const char* name;
    int bit;
    bool wanted;
  } features[] = {
      {"SSL", CURL_VERSION_SSL, true},
      {"IPv6", CURL_VERSION_IPV6, true},
      {"threaded resolver", CURL_VERSION_ASYNCHDNS, true},
      {"large files", CURL_VERSION_LARGEFILE, true},
      {"HTTP/2", CURL_VERSION_HTTP2, false},
      {"HTTP/3", CURL_VERSION_HTTP3, false},
      {"zlib", CURL_VERSION_LIBZ, false},
      {"brotli", CURL_VERSION_BROTLI, false},
      {"zstd", CURL_VERSION_ZSTD, false},
      {"IDN", CURL_VERSION_IDN, false},
      {"public suffix list", CURL_VERSION_PSL, false},
      {"HSTS", CURL_VERSION_HSTS, false},
      {"alt-svc", CURL_VERSION_ALTSVC, false},
      {"NTLM", CURL_VERSION_NTLM, false},
      {"Kerberos", CURL_VERSION_KERBEROS5, false},
      {"SPNEGO", CURL_VERSION_SPNEGO, false},
      {"GSS-API", CURL_VERSION_GSSAPI, false},
      {"TLS-SRP", CURL_VERSION_TLSAUTH_SRP, false},
      {"Unix sockets", CURL_VERSION_UNIX_SOCKETS, false},
  };
  for (const auto& f : features) {
    EXPECT_EQ((info->features & f.bit) != 0, f.wanted) << f.name;
  }
}

TEST(Libcurl, CookiesAndNetrcAreNotBuiltIn) {
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  // An option left out of the build is refused as unknown. EXPECT rather than ASSERT lets a
  // failure still reach the cleanup.
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_COOKIEFILE, ""), CURLE_UNKNOWN_OPTION);
  // curl_easy_setopt takes variable arguments and reads this one as a long, hence the cast.
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL)),
            CURLE_UNKNOWN_OPTION);
  curl_easy_cleanup(curl);
}

TEST(Libcurl, ReadsNoEnvironmentVariable) {
  // PATH has to be set, or the null below would prove nothing.
  ASSERT_NE(getenv("PATH"), nullptr);
  EXPECT_EQ(curl_getenv("PATH"), nullptr);
}

}  // namespace
