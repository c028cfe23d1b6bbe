// The shared config and credentials files of the AWS client, with their
// profiles. The settings they give are read through aws/settings.hpp.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "aws/seams.hpp"
#include "core/result/result.hpp"

namespace aws {

// One section of an AWS INI file: key to value.
using Profile = std::map<std::string, std::string>;

// Section name to keys, as written between the brackets (trimmed, inner runs
// of blanks collapsed). Indented "key = value" lines below a key with an
// empty value are its nested settings, kept as "parent.key"; other indented
// lines below a key (continued values) are skipped. Fails naming `path` and the line number, never
// the line's text, which may hold a secret.
result::Result<std::map<std::string, Profile>> ParseIni(std::string_view text,
                                                        const std::string& path);

// Largest shared config or credentials file the client reads.
inline constexpr std::size_t kMaxSharedFileBytes = 1 << 20;

// Reads a whole small file (shared files, token files). A missing file reads
// as empty when `missingIsEmpty`; anything that is not a regular file, or is
// larger than kMaxSharedFileBytes, is an error.
result::Result<std::string> ReadSharedFile(const std::string& path, bool missingIsEmpty = true);

// The selected profile of both shared files.
struct SharedConfig {
  std::string profileName;        // AWS_PROFILE, or "default"
  std::string configPath;         // AWS_CONFIG_FILE, or ~/.aws/config
  std::string credentialsPath;    // AWS_SHARED_CREDENTIALS_FILE, or ~/.aws/credentials
  Profile config;                 // "[profile name]" (or "[default]") of the config file
  Profile credentials;            // "[name]" of the credentials file
  bool configFound = false;       // the config file has the profile
  bool credentialsFound = false;  // the credentials file has the profile
  // Every profile of each file by profile name, for source_profile.
  std::map<std::string, Profile> configProfiles;
  std::map<std::string, Profile> credentialsProfiles;
  std::string servicesName;    // the profile's "services", whether or not that section exists
  bool servicesFound = false;  // the config file has "[services NAME]"
  Profile services;            // "[services NAME]": "ssm.endpoint_url", ...

  // A key of the config file's profile, when present and not empty.
  std::optional<std::string> ConfigValue(const std::string& key) const;
};

// Loads both files and selects the profile. A profile named by AWS_PROFILE
// that neither file holds fails with "The config profile (NAME) could not be
// found"; the default profile may be absent.
result::Result<SharedConfig> LoadSharedConfig(const Env& env);

}  // namespace aws
