// Bundle options: an option whose value selects one named set of option
// settings; selecting it in a source is as if that source also gave them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/optionset.hpp"

namespace config {

// Bundle name to its settings, each "name=text" or a bare "name" (= "true").
using BundleTable = std::map<std::string, std::vector<std::string>>;

class bundle : public OptionValue {
 public:
  bundle(BundleTable table, std::string selection)
      : options(std::move(table)), selected(std::move(selection)) {}

  // The selected bundle's name; empty when none is.
  std::string String() const override { return selected; }
  // Selects the bundle `text`; "invalid bundle value TEXT" when there is none.
  result::Error Set(const std::string& text) override;
  // The selection's settings as option name to text (a later setting of a
  // name wins), or none when nothing is selected or the list is empty.
  std::optional<std::map<std::string, std::string>> get() const;

  BundleTable options;
  std::string selected;
};

}  // namespace config
