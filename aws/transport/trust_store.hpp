// Where the CA certificates for TLS peer verification are. A static OpenSSL
// knows only the directory it was built with, which other distributions lay
// out differently, so the program looks for them itself, as the major
// language runtimes do.
#pragma once

#include <functional>
#include <string>

#include "aws/shared_config.hpp"
#include "core/result/result.hpp"

namespace aws {

// The CA certificates to load: a PEM bundle, a hashed directory, or both.
struct TrustStore {
  std::string file;
  std::string dir;
};

// The file-system questions the search asks; tests answer from a table.
struct TrustStoreProbe {
  std::function<bool(const std::string& path)> isFile;  // a readable regular file
  std::function<bool(const std::string& path)> isDir;   // a directory
};

// The real file system.
TrustStoreProbe RealTrustStoreProbe();

// Bundles tried, in order, when nothing names one: Debian, Ubuntu and
// Alpine; RHEL, Fedora and Amazon Linux (two layouts); SUSE; others.
inline constexpr const char* kCaBundleCandidates[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

// `caBundle` (AWS_CA_BUNDLE or the profile's ca_bundle) when not empty;
// else SSL_CERT_FILE and SSL_CERT_DIR from `env`, whichever are set; else
// the first of kCaBundleCandidates that is a file. A bundle or directory
// named by a setting that is not there is an error naming the setting and
// the path; no candidate found is an error naming every path tried.
result::Result<TrustStore> FindTrustStore(const Env& env, const std::string& caBundle,
                                          const TrustStoreProbe& probe);

}  // namespace aws
