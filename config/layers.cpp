// The environment and configuration-file layers of Config.
#include "config/config.hpp"
#include "config/jsontext.hpp"

#include <fmt/format.h>

#include "core/text/text.hpp"

namespace config {

Values Config::Normalize(const std::vector<std::string>& entries) const {
  const std::string prefix = EnvPrefix + "_";
  Values table;
  for (const std::string& entry : entries) {
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    std::size_t eq = entry.find('=', prefix.size());
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(prefix.size(), eq - prefix.size());
    for (char& c : name) c = c == '_' ? '-' : text::LowerByte(c);
    table[name] = entry.substr(eq + 1);
  }
  return table;
}

result::Error Config::readFile(const std::string& path) {
  // Within one Parse each file is read once: the main pass uses what the
  // trial pass read. A pipe (-config-file <(...)) gives its content only
  // once, and reading a named one again would wait for a writer forever.
  FileContent fresh;
  const FileContent* file = nullptr;
  if (fileReads_ != nullptr) {
    auto it = fileReads_->find(path);
    if (it == fileReads_->end()) it = fileReads_->emplace(path, platform_.readFile(path)).first;
    file = &it->second;
  } else {
    fresh = platform_.readFile(path);
    file = &fresh;
  }
  if (file->openErr) {
    if (flagWasSet("config-file")) return file->openErr;
    return {};
  }
  // Like a file that is not JSON, an endless or huge one is an error in
  // both passes, whatever named it.
  if (file->tooLarge) {
    return result::Error::New(
        fmt::format("read {}: a configuration file may hold at most {} bytes ({} MiB)", path,
                    kMaxConfigFileBytes, kMaxConfigFileBytes >> 20));
  }
  // A file that opens but can't be read (a directory) is skipped.
  if (!file->readOk) return {};
  return readJsonBuffer(file->data);
}

result::Error Config::readJsonBuffer(std::string_view content) {
  auto decoded = decodeJsonOptions(content);
  if (decoded.err) return decoded.err;
  for (const auto& [name, text] : decoded.value) {
    // Names of no option are skipped, not refused.
    if (optionSet->Lookup(name) == nullptr || flagWasSet(name)) continue;
    if (auto err = optionSet->Set(name, text)) return err;
    sources[name] = kSourceCfgfile;
  }
  return {};
}

}  // namespace config
