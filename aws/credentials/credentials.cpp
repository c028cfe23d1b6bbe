/*
 * Finds AWS credentials by asking a fixed list of sources in turn, and keeps the answer until it
 * comes close to expiry. CredentialsCache::Get calls ResolveCredentials only when its copy is
 * absent or nearly expired; ResolveCredentials stops at the first source that gives credentials or
 * an error, and hands the secrets it found to the context's Secrets. Expiry is judged by comparing
 * system_clock times, which ParseIsoTime produces from text.
 */
#include "aws/credentials/credentials.hpp"

#include <ctime>

#include <fmt/format.h>

#include "aws/credentials/remote_credentials.hpp"
#include "aws/credentials/secrets.hpp"
#include "core/text/text.hpp"

namespace aws {
namespace {

constexpr std::chrono::minutes kRefreshBefore{5};

// Credentials that expired before they arrived cannot sign anything. Those
// of instance metadata are the exception: its service may hand out expired
// ones while it is impaired, and they are used as they come.
bool ExpiredOnArrival(const Credentials& c, std::chrono::system_clock::time_point now) {
  // The bound is inclusive: credentials that expire at exactly `now` count as expired.
  return c.CanExpire && c.Expires <= now && c.Source != "imds";
}

// 2023-11-14T22:13:20Z: the signing date with its separators.
std::string IsoTime(std::chrono::system_clock::time_point t) {
  const std::string d = AmzDate(t);  // 20231114T221320Z
  // With the sample above, substr(6, 5) takes "14T22", day and hour with the T between them, and
  // substr(13) takes "20Z", so the zone letter comes along.
  return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 5) + ":" + d.substr(11, 2) +
         ":" + d.substr(13);
}

}  // namespace

FoundCredentials FromEnvironment(const Env& env) {
  auto ak = EnvValue(env, "AWS_ACCESS_KEY_ID");
  auto sk = EnvValue(env, "AWS_SECRET_ACCESS_KEY");
  // Having neither key is not an error, even if a session token is set: the empty answer lets the
  // chain go on.
  if (!ak && !sk) return {};
  if (!ak || !sk) {
    return {std::nullopt,
            result::Error::New(fmt::format("Partial credentials found in env, missing: {}",
                                           ak ? "AWS_SECRET_ACCESS_KEY" : "AWS_ACCESS_KEY_ID"))};
  }
  Credentials c;
  c.AccessKeyId = *ak;
  c.SecretAccessKey = *sk;
  c.SessionToken = EnvValue(env, "AWS_SESSION_TOKEN").value_or("");
  c.Source = "env";
  if (auto err = CheckCredentialHeaders(c, "AWS_ACCESS_KEY_ID", "AWS_SESSION_TOKEN"))
    return {std::nullopt, err};
  return {c, {}};
}

result::Error CheckCredentialHeaders(const Credentials& c, std::string_view keyName,
                                     std::string_view tokenName) {
  // The secret key is not checked, because in Signature Version 4 it only keys the signature and
  // is not sent.
  if (auto err = CheckHeaderValue(c.AccessKeyId, keyName)) return err;
  return CheckHeaderValue(c.SessionToken, tokenName);
}

result::Result<Credentials> ResolveCredentials(const CredentialsContext& ctx) {
  using Source = FoundCredentials (*)(const CredentialsContext&);
  static const Source kChain[] = {
      [](const CredentialsContext& c) { return FromEnvironment(c.seams.env); },
      FromWebIdentity,
      FromSharedFiles,
      FromContainer,
      FromInstanceMetadata,
  };
  for (Source source : kChain) {
    auto found = source(ctx);
    // Checked before the value: a source that is set up wrongly must not be passed over in favour
    // of another identity further down.
    if (found.err) return {{}, found.err};
    if (found.value) {
      // From here on no server text may show them.
      ctx.secrets.Remember(found.value->SecretAccessKey);
      ctx.secrets.Remember(found.value->SessionToken);
      // The move comes last because the Remember calls still read these strings.
      return {std::move(*found.value), {}};
    }
  }
  return {{}, result::Error::New("Unable to locate credentials")};
}

std::optional<std::chrono::system_clock::time_point> ParseIsoTime(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  // Reads digits at a position of the whole text `s`, not of `rest`. It checks only that they are
  // a number; the ranges are checked by the callers.
  auto num = [&](std::size_t pos, std::size_t len, int* out) {
    const auto v = text::ParseUint(s.substr(pos, len), 0, 9999, "time field");
    if (v.err) return false;
    *out = static_cast<int>(v.value);
    return true;
  };
  std::tm tm{};
  int year = 0, mon = 0;
  if (!num(0, 4, &year) || !num(5, 2, &mon) || !num(8, 2, &tm.tm_mday) ||
      !num(11, 2, &tm.tm_hour) || !num(14, 2, &tm.tm_min) || !num(17, 2, &tm.tm_sec)) {
    return std::nullopt;
  }
  // system_clock counts nanoseconds in 64 bits: it ends in 2262.
  if (year < 1970 || year > 2200 || mon < 1 || mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 ||
      tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  std::string_view rest = s.substr(19);
  if (!rest.empty() && rest[0] == '.') {
    std::size_t i = 1;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    // A dot needs at least one digit. The digits are then dropped, so 12:36:00.9Z counts as
    // 12:36:00.
    if (i == 1) return std::nullopt;
    rest.remove_prefix(i);
  }
  // The zone: Z, or an offset from UTC as +hh:mm, +hhmm or +hh (or -).
  int offsetMinutes = 0;
  if (rest != "Z" && rest != "z") {
    if (rest.empty() || (rest[0] != '+' && rest[0] != '-')) return std::nullopt;
    int hh = 0, mm = 0;
    // Minutes start after the colon if there is one: "+02:00" gives 4 and needs size 6, "+0530"
    // gives 3 and needs size 5. "+020" has size 4 and fits no form.
    std::size_t minutesAt = rest.size() > 3 && rest[3] == ':' ? 4 : 3;
    bool form = rest.size() == 3 || rest.size() == minutesAt + 2;
    // `s` is the whole text: the offset starts at its end minus rest's size.
    std::size_t at = s.size() - rest.size();
    if (!form || !num(at + 1, 2, &hh) || (rest.size() > 3 && !num(at + minutesAt, 2, &mm)) ||
        hh > 23 || mm > 59) {
      return std::nullopt;
    }
    offsetMinutes = (rest[0] == '-' ? -1 : 1) * (hh * 60 + mm);
  }
  // tm counts years from 1900 and months from 0, and timegm reads it as UTC. For 07:36 at -0500
  // the offset is -300 minutes, and subtracting it gives 12:36.
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  // Local time minus its offset is UTC.
  return std::chrono::system_clock::from_time_t(timegm(&tm)) - std::chrono::minutes(offsetMinutes);
}

CredentialsCache::CredentialsCache(CredentialsContext ctx) : ctx_(std::move(ctx)) {}

result::Result<Credentials> CredentialsCache::Get() {
  auto now = ctx_.seams.clock.WallNow();
  if (cached_ && (!cached_->CanExpire || cached_->Expires - now > kRefreshBefore)) {
    return {*cached_, {}};
  }
  auto fresh = ResolveCredentials(ctx_);
  // The clock is read again, since time passes while fetching.
  if (!fresh.err && ExpiredOnArrival(fresh.value, ctx_.seams.clock.WallNow())) {
    // This runs the whole chain again from its first source. If it fails, its error stays in
    // `fresh` and is handled below like that of a first fetch.
    fresh = ResolveCredentials(ctx_);
    auto later = ctx_.seams.clock.WallNow();
    if (!fresh.err && ExpiredOnArrival(fresh.value, later)) {
      fresh = {{},
               result::Error::New(fmt::format(
                   "the {} credentials had expired when they were fetched, also when fetched once "
                   "more (expiration {}, now {})",
                   fresh.value.Source, IsoTime(fresh.value.Expires), IsoTime(later)))};
    }
  }
  if (fresh.err) {
    // Credentials that cannot expire were returned at the top, so Expires counts here. The cache
    // is left as it is, and the next Get tries to refresh again.
    if (cached_ && cached_->Expires > now) return {*cached_, {}};
    return fresh;
  }
  cached_ = fresh.value;
  return fresh;
}

}  // namespace aws
