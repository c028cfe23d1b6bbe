/*
 * Picks the CA certificate locations by asking the caller's probe about paths, from an explicit
 * bundle through the environment down to the built-in list. The first source that is set decides
 * alone: a named path that fails its check ends the search with an error rather than falling
 * through. Nothing is opened or parsed here, so a returned path has passed the probe and no more.
 */
#include "aws/transport/trust_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace aws {

TrustStoreProbe RealTrustStoreProbe() {
  TrustStoreProbe p;
  p.isFile = [](const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a bundle counts as a regular file; access checks
    // with the real user ID, not the effective one.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), R_OK) == 0;
  };
  p.isDir = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  return p;
}

result::Result<TrustStore> FindTrustStore(const Env& env, const std::string& caBundle,
                                          const TrustStoreProbe& probe) {
  using R = result::Result<TrustStore>;
  TrustStore ts;
  if (!caBundle.empty()) {
    if (!probe.isFile(caBundle)) {
      return R{{},
               result::Error::New(fmt::format(
                   "CA bundle {} (AWS_CA_BUNDLE or ca_bundle) is not a readable file", caBundle))};
    }
    ts.file = caBundle;
    return R{std::move(ts), {}};
  }
  auto file = EnvValue(env, "SSL_CERT_FILE");
  auto dir = EnvValue(env, "SSL_CERT_DIR");
  // One variable is enough, and the other member then stays empty.
  if (file || dir) {
    if (file && !probe.isFile(*file)) {
      return R{{},
               result::Error::New(fmt::format("SSL_CERT_FILE {} is not a readable file", *file))};
    }
    if (dir && !probe.isDir(*dir)) {
      return R{{}, result::Error::New(fmt::format("SSL_CERT_DIR {} is not a directory", *dir))};
    }
    ts.file = file.value_or("");
    ts.dir = dir.value_or("");
    return R{std::move(ts), {}};
  }
  std::string tried;
  for (const char* path : kCaBundleCandidates) {
    if (probe.isFile(path)) {
      ts.file = path;
      return R{std::move(ts), {}};
    }
    tried += tried.empty() ? "" : ", ";
    tried += path;
  }
  return R{
      {},
      result::Error::New(fmt::format(
          "no CA certificates found (tried {}); name a bundle with AWS_CA_BUNDLE or SSL_CERT_FILE",
          tried))};
}

}  // namespace aws
