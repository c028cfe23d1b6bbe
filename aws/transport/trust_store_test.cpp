/*
 * Checks the search order and the error texts of FindTrustStore against a table, then the real
 * probe against the file system. In the table test each row describes an imaginary machine through
 * two sets of paths and a map of variables, so the result does not depend on the host's own
 * certificates. The fake probe also records which files were asked for, which lets the failing
 * searches prove their order.
 */
#include "aws/transport/trust_store.hpp"

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "aws/testing/test_support.hpp"

namespace aws {
namespace {

TEST(AwsFindTrustStore, SettingsFirstThenTheDistributionsBundles) {
  using Vars = std::map<std::string, std::string>;
  // The paths are spelled out again instead of being read from kCaBundleCandidates, so reordering
  // or changing that list fails here.
  const std::string debian = "/etc/ssl/certs/ca-certificates.crt";
  const std::string rhel = "/etc/pki/tls/certs/ca-bundle.crt";
  const std::string fedora = "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem";
  const std::string suse = "/etc/ssl/ca-bundle.pem";
  const std::string other = "/etc/ssl/cert.pem";
  const std::string allTried = debian + ", " + rhel + ", " + fedora + ", " + suse + ", " + other;
  struct Case {
    const char* name;
    // Paths the fake probe calls readable files; a path in neither this set nor dirs does not
    // exist for the row.
    std::set<std::string> files;
    std::set<std::string> dirs;
    Vars env;
    std::string caBundle;
    std::string wantFile;
    std::string wantDir;
    // The whole message expected, empty when the search should succeed.
    std::string err;
  } cases[] = {
      {"Debian", {debian, rhel, other}, {}, {}, "", debian, "", ""},
      {"RHEL", {rhel, fedora, other}, {}, {}, "", rhel, "", ""},
      {"Fedora's extracted bundle", {fedora, other}, {}, {}, "", fedora, "", ""},
      {"SUSE", {suse, other}, {}, {}, "", suse, "", ""},
      {"last resort", {other}, {}, {}, "", other, "", ""},
      {"AWS_CA_BUNDLE first",
       {"/ca.pem", debian},
       {"/d"},
       {{"SSL_CERT_FILE", debian}, {"SSL_CERT_DIR", "/d"}},
       "/ca.pem",
       "/ca.pem",
       "",
       ""},
      {"SSL_CERT_FILE over the bundles",
       {"/mine.pem", debian},
       {},
       {{"SSL_CERT_FILE", "/mine.pem"}},
       "",
       "/mine.pem",
       "",
       ""},
      {"SSL_CERT_DIR alone",
       {debian},
       {"/certs"},
       {{"SSL_CERT_DIR", "/certs"}},
       "",
       "",
       "/certs",
       ""},
      {"both variables",
       {"/f.pem"},
       {"/certs"},
       {{"SSL_CERT_FILE", "/f.pem"}, {"SSL_CERT_DIR", "/certs"}},
       "",
       "/f.pem",
       "/certs",
       ""},
      {"empty variables count as unset",
       {debian},
       {},
       {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}},
       "",
       debian,
       "",
       ""},
      {"missing AWS_CA_BUNDLE",
       {debian},
       {},
       {},
       "/gone.pem",
       "",
       "",
       "CA bundle /gone.pem (AWS_CA_BUNDLE or ca_bundle) is not a readable file"},
      {"missing SSL_CERT_FILE",
       {debian},
       {},
       {{"SSL_CERT_FILE", "/gone.pem"}},
       "",
       "",
       "",
       "SSL_CERT_FILE /gone.pem is not a readable file"},
      {"SSL_CERT_DIR not a directory",
       {debian},
       {},
       {{"SSL_CERT_DIR", "/gone"}},
       "",
       "",
       "",
       "SSL_CERT_DIR /gone is not a directory"},
      {"a directory is no bundle",
       {},
       {debian},
       {},
       "",
       "",
       "",
       "no CA certificates found (tried " + allTried +
           "); name a bundle with AWS_CA_BUNDLE or SSL_CERT_FILE"},
      {"nothing anywhere",
       {},
       {},
       {},
       "",
       "",
       "",
       "no CA certificates found (tried " + allTried +
           "); name a bundle with AWS_CA_BUNDLE or SSL_CERT_FILE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    TrustStoreProbe probe;
    // Captures by reference: `asked` and the probe are made anew for each row, so questions never
    // carry over from one row to the next.
    probe.isFile = [&](const std::string& p) {
      asked.push_back(p);
      return c.files.count(p) != 0;
    };
    probe.isDir = [&](const std::string& p) { return c.dirs.count(p) != 0; };
    auto got = FindTrustStore(MapEnv(c.env), c.caBundle, probe);
    // Rows that expect an error leave wantFile and wantDir empty, so the checks below also prove
    // that a failure returns no half-filled store.
    EXPECT_EQ(got.err.message(), c.err);
    EXPECT_EQ(got.value.file, c.wantFile);
    EXPECT_EQ(got.value.dir, c.wantDir);
    // rfind with position 0 can only match at the start, which makes this a prefix test. Such rows
    // name no bundle and set no variables, so only the candidates may have been asked for.
    if (c.err.rfind("no CA", 0) == 0) {
      // Every candidate, in order, and nothing else.
      EXPECT_EQ(asked, (std::vector<std::string>{debian, rhel, fedora, suse, other}));
    }
  }
}

TEST(AwsFindTrustStore, RealProbeTellsFilesFromDirectories) {
  const std::string dir = awstest::Home();
  // The content is no certificate, which is enough because the probe looks at type and permission,
  // not at what the file holds.
  awstest::WriteFile(dir + "/ca.pem", "x");
  TrustStoreProbe probe = RealTrustStoreProbe();
  EXPECT_TRUE(probe.isFile(dir + "/ca.pem"));
  // The directory exists, so this fails on the file type and not on a missing path.
  EXPECT_FALSE(probe.isFile(dir));
  EXPECT_FALSE(probe.isFile(dir + "/none.pem"));
  EXPECT_TRUE(probe.isDir(dir));
  EXPECT_FALSE(probe.isDir(dir + "/ca.pem"));
}

}  // namespace
}  // namespace aws
