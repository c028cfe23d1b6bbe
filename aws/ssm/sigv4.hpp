// AWS Signature Version 4, header form: canonical request, string to sign,
// the HMAC key chain and the Authorization header.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/seams.hpp"
#include "aws/transport/http.hpp"

namespace aws {

// Access key, secret key and optional session token. Never print the last
// two.
struct Credentials {
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string SessionToken;
  bool CanExpire = false;
  std::chrono::system_clock::time_point Expires{};
  std::string Source;  // which provider found them, for messages
};

// A request as the signer sees it. `path` and `query` are plain text (not
// percent-encoded); `headers` are the ones to sign, in any order, names in
// any case, repeated names allowed.
struct SignRequest {
  std::string method;
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> query;
  Headers headers;
  std::string body;
};

struct SignOptions {
  bool normalizePath = true;     // remove "." and ".." segments and empty segments
  bool signBody = false;         // add and sign X-Amz-Content-Sha256
  bool signSessionToken = true;  // sign X-Amz-Security-Token, or add it afterwards
};

// "20150830T123600Z" for the given time.
std::string AmzDate(std::chrono::system_clock::time_point t);

// Lowercase hex of SHA-256 / of HMAC-SHA256.
std::string Sha256Hex(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);  // raw bytes
std::string Hex(std::string_view bytes);

// Percent-encodes everything but A-Z a-z 0-9 - _ . ~ (and "/" when kept).
std::string UriEncode(std::string_view s, bool keepSlash);

// The derived key: HMAC chain over date (YYYYMMDD), region, service, "aws4_request".
std::string SigningKey(std::string_view secret, std::string_view date, std::string_view region,
                       std::string_view service);

// Signs requests of one service in one region.
class Signer {
 public:
  // Signs at `clock`'s wall time; `clock` must outlive the signer.
  Signer(std::string service, std::string region, clocks::Clock& clock, SignOptions options = {});

  // What signing produced, for tests and diagnostics.
  struct Trace {
    std::string canonicalRequest;
    std::string stringToSign;
    std::string signature;
    std::string authorization;
  };

  // Adds X-Amz-Date, X-Amz-Security-Token (with a session token),
  // X-Amz-Content-Sha256 (when signing the body) and Authorization to
  // `req.headers`. Any such headers already present are replaced.
  Trace Sign(SignRequest& req, const Credentials& creds) const;

 private:
  std::string service_;
  std::string region_;
  clocks::Clock* clock_;  // never null
  SignOptions options_;
};

}  // namespace aws
