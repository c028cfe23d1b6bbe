/*
 * Reads the two INI files of the AWS client and selects one profile from them. LoadSharedConfig
 * derives both paths from the environment, has each file read and parsed, and copies the selected
 * sections into a SharedConfig next to the profiles of both files. An empty path or a missing file
 * yields no sections and no error, while a malformed file fails the whole load.
 */
#include "aws/shared_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/fd/fd.hpp"
#include "core/sysio/sysio.hpp"
#include "core/text/text.hpp"

namespace aws {
namespace {

using text::Squeeze;
using text::Trim;

// Lines are split at "\n": what is left of the white space is a line's blank.
bool IsBlank(char c) { return text::kSpace.find(c) != std::string_view::npos; }

// Only a leading "~/" is replaced; "~user/x" comes back unchanged. With HOME "/home/a",
// "~/.aws/config" becomes "/home/a/.aws/config", as substr(1) keeps the slash.
std::string ExpandHome(const Env& env, const std::string& path) {
  if (path.size() >= 2 && path[0] == '~' && path[1] == '/') {
    auto home = EnvValue(env, "HOME");
    if (!home) return "";  // nowhere to look
    return *home + path.substr(1);
  }
  return path;
}

result::Result<std::map<std::string, Profile>> LoadIni(const std::string& path) {
  if (path.empty()) return {};
  auto text = ReadSharedFile(path);
  if (text.err) return {{}, text.err};
  return ParseIni(text.value, path);
}

}  // namespace

result::Result<std::map<std::string, Profile>> ParseIni(std::string_view text,
                                                        const std::string& path) {
  std::map<std::string, Profile> sections;
  // Points into sections. It stays valid while later sections are added, because std::map does not
  // move its nodes.
  Profile* current = nullptr;
  bool inKey = false;  // a key was seen in this section: indented lines nest below it
  std::string parent;  // the last key when its value is empty: nested settings follow
  int lineNo = 0;
  auto fail = [&](std::string_view what) {
    return result::Result<std::map<std::string, Profile>>{
        {},
        result::Error::New(
            fmt::format("unable to parse AWS file \"{}\": line {}: {}", path, lineNo, what))};
  };
  while (!text.empty()) {
    ++lineNo;
    auto nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    // Without a final newline the rest becomes empty, which ends the loop after this line.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::string_view line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // raw has a first character, since its trimmed form is not empty. Before the first key of a
    // section an indented line falls through and is read like any other.
    if (IsBlank(raw[0]) && inKey) {
      auto eq = line.find('=');
      if (!parent.empty() && eq != std::string_view::npos) {
        std::string sub(Trim(line.substr(0, eq)));
        if (!sub.empty()) (*current)[parent + "." + sub] = std::string(Trim(line.substr(eq + 1)));
      }
      continue;  // otherwise a continued value
    }
    if (line[0] == '[') {
      // A lone "[" fails here too, so size() - 2 below cannot wrap around.
      if (line.back() != ']') return fail("section header without \"]\"");
      std::string name = Squeeze(line.substr(1, line.size() - 2));
      if (name.empty()) return fail("empty section name");
      // A section that appears twice is merged, and a repeated key takes its later value.
      current = &sections[name];
      inKey = false;
      parent.clear();
      continue;
    }
    // The first separator splits the line: "a=b:c" gives the key "a" and the value "b:c".
    auto sep = line.find_first_of("=:");
    if (sep == std::string_view::npos) return fail("expected \"[section]\" or \"key = value\"");
    if (current == nullptr) return fail("setting before the first section header");
    std::string key(Trim(line.substr(0, sep)));
    if (key.empty()) return fail("setting without a name");
    std::string value(Trim(line.substr(sep + 1)));
    // Must run before value is moved into the map.
    parent = value.empty() ? key : "";
    (*current)[key] = std::move(value);
    inKey = true;
  }
  return {std::move(sections), {}};
}

result::Result<std::string> ReadSharedFile(const std::string& path, bool missingIsEmpty) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is rejected below.
  sysio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // ENOTDIR means that a parent in the path is not a directory, so the file cannot exist either.
    if (missingIsEmpty && (errno == ENOENT || errno == ENOTDIR)) return {};
    return {"", result::Error::New(
                    fmt::format("cannot read file \"{}\": {}", path, sysio::Reason(errno)))};
  }
  struct stat st {};
  // Examines the open descriptor and not the path, so the file checked is the one that is read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return {"", result::Error::New(fmt::format("file \"{}\" is not a regular file", path))};
  }
  std::string out;
  switch (sysio::ReadAll(fd.get(), out, kMaxSharedFileBytes)) {
    case sysio::ReadStatus::kOk: return {std::move(out), {}};
    case sysio::ReadStatus::kTooLarge:
      return {"", result::Error::New(fmt::format("file \"{}\" is larger than {} bytes", path,
                                                 kMaxSharedFileBytes))};
    default:
      return {"", result::Error::New(
                      fmt::format("cannot read file \"{}\": {}", path, sysio::Reason(errno)))};
  }
}

std::optional<std::string> SharedConfig::ConfigValue(const std::string& key) const {
  auto it = config.find(key);
  // An empty value counts as unset, as with a key that only introduces nested settings.
  if (it == config.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

result::Result<SharedConfig> LoadSharedConfig(const Env& env) {
  SharedConfig sc;
  auto profile = EnvValue(env, "AWS_PROFILE");
  sc.profileName = profile.value_or("default");
  sc.configPath = ExpandHome(env, EnvValue(env, "AWS_CONFIG_FILE").value_or("~/.aws/config"));
  sc.credentialsPath =
      ExpandHome(env, EnvValue(env, "AWS_SHARED_CREDENTIALS_FILE").value_or("~/.aws/credentials"));

  auto cfg = LoadIni(sc.configPath);
  if (cfg.err) return {{}, cfg.err};
  auto creds = LoadIni(sc.credentialsPath);
  if (creds.err) return {{}, creds.err};

  // The config file names profiles "profile NAME"; "default" may go without.
  auto it = cfg.value.find("profile " + sc.profileName);
  if (it == cfg.value.end() && sc.profileName == "default") it = cfg.value.find("default");
  if (it != cfg.value.end()) {
    sc.config = it->second;
    sc.configFound = true;
  }
  // A section that does not exist is an error only when an endpoint is
  // looked for there.
  if (auto name = sc.ConfigValue("services")) {
    sc.servicesName = *name;
    auto sv = cfg.value.find("services " + *name);
    if (sv != cfg.value.end()) {
      sc.servicesFound = true;
      sc.services = sv->second;
    }
  }
  auto ct = creds.value.find(sc.profileName);
  if (ct != creds.value.end()) {
    sc.credentials = ct->second;
    sc.credentialsFound = true;
  }
  for (const auto& [section, keys] : cfg.value) {
    // rfind at position 0 is a prefix test, and 8 is the length of "profile ".
    if (section.rfind("profile ", 0) == 0) {
      sc.configProfiles[section.substr(8)] = keys;
    } else if (section == "default") {
      sc.configProfiles.emplace("default", keys);  // "[profile default]" wins
    }
  }
  // The selected section has been copied already, so the map can be given away.
  sc.credentialsProfiles = std::move(creds.value);
  // The optional tells a profile that was asked for from the fallback "default", which may be
  // absent.
  if (profile && !sc.configFound && !sc.credentialsFound) {
    return {{},
            result::Error::New(
                fmt::format("The config profile ({}) could not be found", sc.profileName))};
  }
  return {std::move(sc), {}};
}

}  // namespace aws
