/*
 * Checks and stores the name of the selected bundle, and expands its list of settings into a map
 * of option names to texts on request.
 */
#include "config/bundle.hpp"

namespace config {

result::Error bundle::Set(const std::string& text) {
  // The check precedes the assignment, so a rejected name leaves the earlier selection in place.
  if (options.count(text) == 0) return result::Error::New("invalid bundle value " + text);
  selected = text;
  return {};
}

std::optional<std::map<std::string, std::string>> bundle::get() const {
  if (selected.empty()) return std::nullopt;
  auto it = options.find(selected);
  if (it == options.end() || it->second.empty()) return std::nullopt;
  std::map<std::string, std::string> settings;
  for (const std::string& setting : it->second) {
    // Only the first "=" separates: "c=x=y" gives "c" the text "x=y", and "d=" gives "d" an empty
    // text.
    auto eq = setting.find('=');
    if (eq == std::string::npos) {
      settings[setting] = "true";
    } else {
      settings[setting.substr(0, eq)] = setting.substr(eq + 1);
    }
  }
  return settings;
}

}  // namespace config
