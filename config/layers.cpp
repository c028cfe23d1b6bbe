// The environment and configuration-file layers of Config.
#include "config/config.hpp"
#include "config/jsontext.hpp"

namespace config {

Values Config::Normalize(const std::vector<std::string>& entries) const {
  const std::string prefix = EnvPrefix + "_";
  Values table;
  for (const std::string& entry : entries) {
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    std::size_t eq = entry.find('=', prefix.size());
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(prefix.size(), eq - prefix.size());
    for (char& c : name) {
      if (c == '_') {
        c = '-';
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    table[name] = entry.substr(eq + 1);
  }
  return table;
}

result::Error Config::readFile(const std::string& path) {
  FileContent file = platform().readFile(path);
  if (file.openErr) {
    if (flagWasSet("config-file")) return file.openErr;
    return {};
  }
  // A file that opens but can't be read (a directory) is skipped.
  if (!file.readOk) return {};
  return readJsonBuffer(file.data);
}

result::Error Config::readJsonBuffer(std::string_view content) {
  auto decoded = decodeJsonOptions(content);
  if (decoded.err) return decoded.err;
  for (const auto& [name, text] : decoded.value) {
    if (flagWasSet(name)) continue;
    if (auto err = optionSet->Set(name, text)) {
      if (err.message().find("no such flag") != std::string::npos) continue;
      return err;
    }
    sources[name] = kSourceCfgfile;
  }
  return {};
}

}  // namespace config
