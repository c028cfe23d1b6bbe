// The shared-files source of the credential chain: static keys, assumed
// roles (source_profile chains and credential_source) and credential_process.
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "aws/credentials/assume_role.hpp"
#include "aws/credentials/credentials.hpp"
#include "aws/credentials/process_credentials.hpp"
#include "aws/credentials/remote_credentials.hpp"
#include "aws/credentials/secrets.hpp"

namespace aws {
namespace {

// One profile as both files give it.
struct ProfileView {
  std::string name;
  const Profile* credentials;
  const Profile* config;
};

std::optional<std::string> Get(const Profile* p, const std::string& key) {
  if (p == nullptr) return std::nullopt;
  auto it = p->find(key);
  if (it == p->end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// The credentials file's value wins, as when the SDKs merge the two.
std::optional<std::string> Get(const ProfileView& v, const std::string& key) {
  if (auto found = Get(v.credentials, key)) return found;
  return Get(v.config, key);
}

std::optional<ProfileView> FindProfile(const SharedConfig& shared, const std::string& name) {
  if (name == shared.profileName) return ProfileView{name, &shared.credentials, &shared.config};
  auto cr = shared.credentialsProfiles.find(name);
  auto cf = shared.configProfiles.find(name);
  if (cr == shared.credentialsProfiles.end() && cf == shared.configProfiles.end())
    return std::nullopt;
  return ProfileView{name, cr == shared.credentialsProfiles.end() ? nullptr : &cr->second,
                     cf == shared.configProfiles.end() ? nullptr : &cf->second};
}

// A setting's value for a message: the user's own text, one line already,
// only kept short.
std::string Shown(const std::string& value, std::size_t max) {
  return value.size() <= max ? value : value.substr(0, max) + "...";
}

FoundCredentials Failed(std::string message) {
  return {std::nullopt, result::Error::New(std::move(message))};
}

FoundCredentials Unsupported(const ProfileView& v, const char* key) {
  return Failed(
      fmt::format("the config profile ({}) uses {}, which is not supported; give the profile "
                  "aws_access_key_id and aws_secret_access_key or use another credential source",
                  v.name, key));
}

// `file` names the file in messages: "credentials" or "config".
FoundCredentials Keys(const Profile* profile, const char* source, const ProfileView& v,
                      const char* file) {
  auto ak = Get(profile, "aws_access_key_id");
  auto sk = Get(profile, "aws_secret_access_key");
  if (!ak && !sk) return {};
  if (!ak || !sk) {
    return Failed(fmt::format("Partial credentials found in {}, missing: {}", source,
                              ak ? "aws_secret_access_key" : "aws_access_key_id"));
  }
  Credentials c;
  c.AccessKeyId = *ak;
  c.SecretAccessKey = *sk;
  c.SessionToken = Get(profile, "aws_session_token").value_or("");
  c.Source = source;
  auto where = [&](const char* key) {
    return fmt::format("{} of the profile ({}) in the {} file", key, v.name, file);
  };
  if (auto err = CheckCredentialHeaders(c, where("aws_access_key_id"), where("aws_session_token")))
    return {std::nullopt, err};
  return {c, {}};
}

bool HasStaticKeys(const ProfileView& v) {
  return Get(v, "aws_access_key_id") || Get(v, "aws_secret_access_key");
}

// Static keys of the credentials file, then credential_process, then static
// keys of the config file.
FoundCredentials KeysOrProcess(const CredentialsContext& ctx, const ProfileView& v) {
  if (auto found = Keys(v.credentials, "shared-credentials-file", v, "credentials");
      found.err || found.value)
    return found;
  if (auto command = Get(v, "credential_process")) {
    auto c =
        RunCredentialProcess(*command, EnvValue(ctx.seams.env, "PATH").value_or(""), ctx.secrets);
    if (c.err) return {std::nullopt, c.err.Wrap(fmt::format("the config profile ({}): ", v.name))};
    return {std::move(c.value), {}};
  }
  return Keys(v.config, "config-file", v, "config");
}

std::string Path(const std::vector<std::string>& chain, const std::string& last) {
  std::string out;
  for (const auto& name : chain) out += name + " -> ";
  return out + last;
}

FoundCredentials Resolve(const CredentialsContext& ctx, const ProfileView& v,
                         std::vector<std::string>& chain);

// The credentials a profile's credential_source names.
FoundCredentials FromCredentialSource(const CredentialsContext& ctx, const ProfileView& v,
                                      const std::string& credentialSource) {
  FoundCredentials found;
  if (credentialSource == "Environment") {
    found = FromEnvironment(ctx.seams.env);
  } else if (credentialSource == "Ec2InstanceMetadata") {
    found = FromInstanceMetadata(ctx);
  } else if (credentialSource == "EcsContainer") {
    found = FromContainer(ctx);
  } else {
    return Failed(
        fmt::format("the config profile ({}) has credential_source \"{}\"; expected Environment, "
                    "Ec2InstanceMetadata or EcsContainer",
                    v.name, Shown(credentialSource, 64)));
  }
  if (!found.err && !found.value) {
    return Failed(fmt::format("the config profile ({}): credential_source {} found no credentials",
                              v.name, credentialSource));
  }
  return found;
}

FoundCredentials SourceCredentials(const CredentialsContext& ctx, const ProfileView& v,
                                   std::vector<std::string>& chain) {
  auto sourceProfile = Get(v, "source_profile");
  auto credentialSource = Get(v, "credential_source");
  if (sourceProfile && credentialSource) {
    return Failed(fmt::format(
        "the config profile ({}) sets both source_profile and credential_source; give only one",
        v.name));
  }
  if (credentialSource) return FromCredentialSource(ctx, v, *credentialSource);
  if (!sourceProfile) {
    return Failed(fmt::format(
        "the config profile ({}) has role_arn but neither source_profile nor credential_source",
        v.name));
  }
  if (*sourceProfile == v.name) {
    // A profile may name itself to use its own keys for its role.
    if (!HasStaticKeys(v)) {
      return Failed(fmt::format("the config profiles form a source_profile loop: {}",
                                Path(chain, *sourceProfile)));
    }
    return KeysOrProcess(ctx, v);
  }
  if (std::find(chain.begin(), chain.end(), *sourceProfile) != chain.end()) {
    return Failed(fmt::format("the config profiles form a source_profile loop: {}",
                              Path(chain, *sourceProfile)));
  }
  auto source = FindProfile(ctx.shared, *sourceProfile);
  if (!source) {
    return Failed(
        fmt::format("the config profile ({}) names source_profile {}, which could not be found",
                    v.name, Shown(*sourceProfile, 128)));
  }
  chain.push_back(*sourceProfile);
  auto found = Resolve(ctx, *source, chain);
  if (!found.err && !found.value) {
    return Failed(fmt::format("the config profile ({}), source_profile of ({}), has no credentials",
                              *sourceProfile, v.name));
  }
  return found;
}

FoundCredentials AssumeRoleOf(const CredentialsContext& ctx, const ProfileView& v,
                              std::vector<std::string>& chain) {
  if (Get(v, "mfa_serial")) return Unsupported(v, "mfa_serial");
  AssumeRoleParams params;
  params.roleArn = *Get(v, "role_arn");
  if (auto d = Get(v, "duration_seconds")) {
    auto seconds = ParseRoleDuration(*d);
    if (!seconds) {
      return Failed(fmt::format(
          "the config profile ({}) has duration_seconds \"{}\"; expected a whole number of seconds "
          "from {} to {}",
          v.name, Shown(*d, 32), kMinRoleDurationSeconds, kMaxRoleDurationSeconds));
    }
    params.durationSeconds = *seconds;
  }
  params.externalId = Get(v, "external_id").value_or("");
  if (auto name = Get(v, "role_session_name")) {
    params.sessionName = *name;
  } else {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
        ctx.seams.clock.WallNow().time_since_epoch());
    params.sessionName = fmt::format("bw-dump-{}", secs.count());
  }

  auto source = SourceCredentials(ctx, v, chain);
  if (source.err || !source.value) return source;
  ctx.secrets.Remember(source.value->SecretAccessKey);
  ctx.secrets.Remember(source.value->SessionToken);
  auto c = AssumeRole(ctx, *source.value, params);
  if (c.err) return {std::nullopt, c.err};
  return {std::move(c.value), {}};
}

// `chain` holds the profiles visited so far, `v` last.
FoundCredentials Resolve(const CredentialsContext& ctx, const ProfileView& v,
                         std::vector<std::string>& chain) {
  // A profile that assumes a role with web identity is the web identity
  // provider's, which comes after roles with source credentials.
  if (Get(v, "web_identity_token_file")) return Unsupported(v, "web_identity_token_file");
  // In a chain, a source profile's own keys end it even when it names a
  // role too; only the first profile's role always counts.
  bool first = chain.size() == 1;
  if (Get(v, "role_arn") && (first || !HasStaticKeys(v))) return AssumeRoleOf(ctx, v, chain);
  // Single sign-on comes before any static keys, so a profile that has it
  // must not quietly fall back to keys or to another source.
  for (const char* key : {"sso_start_url", "sso_session", "sso_account_id", "sso_role_name"}) {
    if (Get(v, key)) return Unsupported(v, key);
  }
  return KeysOrProcess(ctx, v);
}

}  // namespace

FoundCredentials FromSharedFiles(const CredentialsContext& ctx) {
  const SharedConfig& shared = ctx.shared;
  ProfileView root{shared.profileName, &shared.credentials, &shared.config};
  std::vector<std::string> chain{shared.profileName};
  return Resolve(ctx, root, chain);
}

}  // namespace aws
