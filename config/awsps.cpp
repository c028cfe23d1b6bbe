/*
 * Turns a comma-separated list of path prefixes into one table of option values by listing every
 * prefix page by page. Prefixes are read in list order and the first value of a name stays, so
 * earlier prefixes take precedence. An error ends the whole read and hands back the entries
 * gathered until then.
 */
#include "config/awsps.hpp"

#include <fmt/format.h>

#include "core/text/text.hpp"

namespace config {

result::Result<ParameterStoreTable> readParameterStore(ParameterStore& store,
                                                       const std::string& prefixes) {
  ParameterStoreTable table;
  if (prefixes.empty()) return {std::move(table), {}};

  for (std::string path : text::Split(prefixes, ',')) {
    if (path.empty() || path.back() != '/') path += '/';

    std::string token;
    for (int pages = 1;; ++pages) {
      auto page = store.GetParametersByPath(path, token);
      if (page.err) return {std::move(table), page.err};
      for (const Parameter& p : page.value.parameters) {
        // For path "/app/", the name "/app/i" becomes "i"; names of five characters or fewer are
        // dropped.
        if (p.name.size() <= path.size()) continue;
        std::string option =
            p.name.compare(0, path.size(), path) == 0 ? p.name.substr(path.size()) : p.name;
        // A losing duplicate must not reach the secure set either, so this check comes before both
        // inserts.
        if (table.values.count(option) != 0) continue;
        table.values.emplace(option, p.value);
        if (p.type == "SecureString") table.secure.insert(option);
      }
      std::string& next = page.value.nextToken;
      // A repeated token would fetch the same page again, so it ends the listing without an error.
      if (next.empty() || next == token) break;
      if (pages >= kMaxPagesPerPath) {
        return {std::move(table),
                result::Error::New(fmt::format(
                    "GetParametersByPath: path \"{}\" still had more after {} pages; giving up",
                    path, kMaxPagesPerPath))};
      }
      token = std::move(next);
    }
  }
  return {std::move(table), {}};
}

}  // namespace config
