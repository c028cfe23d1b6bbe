// The credential chain: environment, web identity, shared files (with
// assumed roles and credential processes), container endpoint, instance
// metadata; first source with credentials wins.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "aws/credentials/secrets.hpp"
#include "aws/seams.hpp"
#include "aws/shared_config.hpp"
#include "aws/ssm/retry.hpp"
#include "aws/ssm/sigv4.hpp"
#include "aws/transport/http.hpp"
#include "core/result/result.hpp"

namespace aws {

// What the sources need. What it refers to must outlive it.
struct CredentialsContext {
  CredentialsContext(const Seams& s, HttpClient& h, Secrets& found)
      : seams(s), http(h), secrets(found) {}

  Seams seams;
  HttpClient& http;  // the session's transport
  Secrets& secrets;  // every secret found joins it
  SharedConfig shared;
  std::string region;  // for STS
  RetryPolicy retry;
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds timeout{15000};
  std::string containerBaseUrl = "http://169.254.170.2";  // for the relative URI
};

// One source's answer: credentials, nothing (try the next source), or an
// error that ends the chain.
using FoundCredentials = result::Result<std::optional<Credentials>>;

// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN. One key
// without the other is an error.
FoundCredentials FromEnvironment(const Env& env);

// The selected profile, in the SDKs' order: role_arn (with source_profile
// or credential_source) assumes the role; a profile that needs web
// identity or SSO fails as not supported; then the keys of the credentials
// file; then credential_process (in either file); then the keys of the
// config file. A source_profile is resolved the same way, except that its
// static keys come before its own role_arn.
FoundCredentials FromSharedFiles(const CredentialsContext& ctx);

// The access key id and the session token, which go out as header values,
// checked with CheckHeaderValue under the names the caller gives them.
result::Error CheckCredentialHeaders(const Credentials& c, std::string_view keyName,
                                     std::string_view tokenName);

// The chain in order. "Unable to locate credentials" when no source has any.
result::Result<Credentials> ResolveCredentials(const CredentialsContext& ctx);

// "2015-08-30T12:36:00Z", fractions of a second allowed, with "Z" or any
// offset from UTC ("+02:00", "-0500", "+05"), years 1970 to 2200.
std::optional<std::chrono::system_clock::time_point> ParseIsoTime(std::string_view s);

// Keeps credentials until five minutes before they expire.
class CredentialsCache {
 public:
  CredentialsCache(CredentialsContext ctx);

  // The cached credentials, or the chain's result when there are none yet or
  // they are about to expire (old ones are kept if the refresh fails while
  // they are still valid). Credentials already expired when fetched are
  // fetched once more, and are an error if they still are; instance
  // metadata's are taken as they come.
  result::Result<Credentials> Get();

 private:
  CredentialsContext ctx_;
  std::optional<Credentials> cached_;
};

}  // namespace aws
