// Parameter Store layer: reads option values kept under path prefixes in a
// parameter store (AWS Systems Manager Parameter Store in the program).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/result/result.hpp"

namespace config {

// One parameter as the store lists it; a part the store left out is empty.
struct Parameter {
  std::string name;
  std::string value;
  std::string type;  // "String", "StringList" or "SecureString"
};

// One page of a listing and the token of the next one (empty for none).
struct ParameterPage {
  std::vector<Parameter> parameters;
  std::string nextToken;
};

// The parameter store the configuration reads.
class ParameterStore {
 public:
  virtual ~ParameterStore() = default;
  // One page of the parameters under `path`, secure ones decrypted, from
  // `token` ("" for the first page). Fails with the store's error.
  virtual result::Result<ParameterPage> GetParametersByPath(const std::string& path,
                                                            const std::string& token) = 0;
};

// Pages read for one path before giving up on a service whose tokens never
// end.
inline constexpr int kMaxPagesPerPath = 10000;

// What the layer found: option name to text (first value wins), and the
// names whose value came from a SecureString parameter.
struct ParameterStoreTable {
  std::map<std::string, std::string> values;
  std::set<std::string> secure;
};

// Reads every prefix of the comma-separated list `prefixes` from `store`.
// On error the table holds what was collected so far. The store's errors
// are returned unchanged.
result::Result<ParameterStoreTable> readParameterStore(ParameterStore& store,
                                                       const std::string& prefixes);

}  // namespace config
