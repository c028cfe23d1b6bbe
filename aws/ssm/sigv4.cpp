/*
 * Signs HTTP requests with AWS Signature Version 4. Sign brings the request into one canonical
 * text, hashes that into a string to sign and signs it with a key derived from the secret, the
 * day, the region and the service. The helpers supply the encodings, hashes and path form that
 * text depends on. The server rebuilds the same text, so a single different byte or a changed
 * order makes the signatures differ.
 */
#include "aws/ssm/sigv4.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <ctime>
#include <map>

#include <fmt/format.h>

#include "core/text/text.hpp"

namespace aws {
namespace {

using text::Lower;

// Resolves "." and ".." and drops empty segments: "/a//b/../c/" becomes "/a/c/". A ".." at the
// root has nothing to remove and is ignored.
std::string NormalizePath(std::string_view path) {
  std::vector<std::string_view> segs;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(i, slash - i);
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    i = slash + 1;
  }
  std::string out;
  for (auto s : segs) {
    out += '/';
    out += s;
  }
  // A final "." or ".." names a directory, so the slash stays: "/a/b/.." gives "/a/". An empty
  // result becomes "/".
  bool trailing = path.ends_with("/") || path.ends_with("/.") || path.ends_with("/..");
  if (out.empty() || trailing) out += '/';
  return out;
}

void RemoveHeader(Headers& h, std::string_view lowerName) {
  h.erase(std::remove_if(h.begin(), h.end(),
                         [&](const auto& kv) { return Lower(kv.first) == lowerName; }),
          h.end());
}

}  // namespace

std::string AmzDate(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, because a byte above 127 read as a negative char would index outside kDigits.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return Hex(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

// Returns the raw bytes, not hex, since SigningKey feeds each result in as the next key.
std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
  return std::string(reinterpret_cast<const char*>(md), len);
}

// Works byte by byte with upper-case hex, as the signature scheme demands: a space becomes %20,
// and "/" becomes %2F unless keepSlash is set, as it is for the path.
std::string UriEncode(std::string_view s, bool keepSlash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/');
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string SigningKey(std::string_view secret, std::string_view date, std::string_view region,
                       std::string_view service) {
  std::string k = HmacSha256("AWS4" + std::string(secret), date);
  k = HmacSha256(k, region);
  k = HmacSha256(k, service);
  return HmacSha256(k, "aws4_request");
}

Signer::Signer(std::string service, std::string region, clocks::Clock& clock, SignOptions options)
    : service_(std::move(service)), region_(std::move(region)), clock_(&clock), options_(options) {}

Signer::Trace Signer::Sign(SignRequest& req, const Credentials& creds) const {
  // One clock reading serves the header, the scope and the key, so they agree even around midnight
  // UTC.
  const std::string amzDate = AmzDate(clock_->WallNow());
  const std::string date = amzDate.substr(0, 8);
  const std::string payloadHash = Sha256Hex(req.body);

  // Clears what an earlier signing left, so that signing the same request again does not send or
  // sign these headers twice.
  for (auto name :
       {"authorization", "x-amz-date", "x-amz-security-token", "x-amz-content-sha256"}) {
    RemoveHeader(req.headers, name);
  }
  req.headers.emplace_back("X-Amz-Date", amzDate);
  if (options_.signBody) req.headers.emplace_back("X-Amz-Content-Sha256", payloadHash);
  if (!creds.SessionToken.empty() && options_.signSessionToken) {
    req.headers.emplace_back("X-Amz-Security-Token", creds.SessionToken);
  }

  // Repeated names join their values with "," in the order given.
  std::map<std::string, std::vector<std::string>> canon;
  // The map orders the headers by lower-case name, as both lists below need.
  for (const auto& [name, value] : req.headers)
    canon[Lower(name)].push_back(text::Squeeze(value, " \t\n\r"));
  std::string canonicalHeaders, signedHeaders;
  for (const auto& [name, values] : canon) {
    canonicalHeaders += name + ":";
    for (std::size_t i = 0; i < values.size(); ++i) canonicalHeaders += (i ? "," : "") + values[i];
    canonicalHeaders += "\n";
    if (!signedHeaders.empty()) signedHeaders += ';';
    signedHeaders += name;
  }

  std::vector<std::pair<std::string, std::string>> q;
  for (const auto& [k, v] : req.query) q.emplace_back(UriEncode(k, false), UriEncode(v, false));
  // Sorted after encoding, because encoding can change the order; equal names are ordered by
  // value.
  std::sort(q.begin(), q.end());
  std::string canonicalQuery;
  for (const auto& [k, v] : q) {
    if (!canonicalQuery.empty()) canonicalQuery += '&';
    canonicalQuery += k + "=" + v;
  }

  // Only the signed text uses this path; req.path stays as the caller gave it.
  std::string path = options_.normalizePath ? NormalizePath(req.path) : req.path;
  if (path.empty()) path = "/";

  Trace t;
  // canonicalHeaders already ends in a newline, so the extra one makes the blank line the format
  // requires.
  t.canonicalRequest = req.method + "\n" + UriEncode(path, true) + "\n" + canonicalQuery + "\n" +
                       canonicalHeaders + "\n" + signedHeaders + "\n" + payloadHash;
  const std::string scope = date + "/" + region_ + "/" + service_ + "/aws4_request";
  t.stringToSign =
      "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + Sha256Hex(t.canonicalRequest);
  t.signature =
      Hex(HmacSha256(SigningKey(creds.SecretAccessKey, date, region_, service_), t.stringToSign));
  t.authorization = "AWS4-HMAC-SHA256 Credential=" + creds.AccessKeyId + "/" + scope +
                    ", SignedHeaders=" + signedHeaders + ", Signature=" + t.signature;
  req.headers.emplace_back("Authorization", t.authorization);
  // Added after signing, so the token is sent but not named in SignedHeaders.
  if (!creds.SessionToken.empty() && !options_.signSessionToken) {
    req.headers.emplace_back("X-Amz-Security-Token", creds.SessionToken);
  }
  return t;
}

}  // namespace aws
