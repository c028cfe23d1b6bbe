// Parameter Store layer: reads option values kept under path prefixes in
// AWS Systems Manager Parameter Store.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result/result.hpp"

namespace aws {
struct Session;
}

namespace config {

// One page request of GetParametersByPath.
struct SsmGetParametersByPathInput {
  std::string Path;
  bool WithDecryption = true;
  std::optional<std::string> NextToken;
};

struct SsmParameter {
  std::optional<std::string> Name;
  std::optional<std::string> Value;
  std::optional<std::string> Type;  // "String", "StringList" or "SecureString"
};

struct SsmGetParametersByPathOutput {
  std::vector<std::optional<SsmParameter>> Parameters;
  std::optional<std::string> NextToken;
};

// The Parameter Store client the configuration uses.
class SsmClient {
 public:
  virtual ~SsmClient() = default;
  // Fetches one page into `out`. An error, or no error with `out` left empty
  // when the service gave neither output nor error.
  virtual result::Error GetParametersByPath(const SsmGetParametersByPathInput& in,
                                            std::optional<SsmGetParametersByPathOutput>* out) = 0;
};

// Creates a session with the client library's defaults, then a client. A
// session error is returned unchanged; a null client without error means the
// client could not be made.
using SsmClientFactory = std::function<result::Result<std::unique_ptr<SsmClient>>()>;

// The factory Parse uses to make its client; by default the real AWS client
// on a session with the process's defaults (NewAwsSsmClient(nullptr)).
SsmClientFactory& ssmClientFactory();

// The real client on `session`, or on a new default session when null. The
// session's settings and the endpoint are resolved at the first call, so
// their errors ("You must specify a region.", a malformed shared file, a
// malformed endpoint override, ...) are errors of GetParametersByPath.
result::Result<std::unique_ptr<SsmClient>> NewAwsSsmClient(std::shared_ptr<aws::Session> session);

// Pages read for one path before giving up on a service whose tokens never
// end.
inline constexpr int kMaxPagesPerPath = 10000;

// What the layer found: option name to text (first value wins), and the
// names whose value came from a SecureString parameter.
struct ParameterStoreTable {
  std::map<std::string, std::string> values;
  std::set<std::string> secure;
};

// Reads every prefix of the comma-separated list `prefixes` with `client`.
// On error the table holds what was collected so far. The client's errors
// are returned unchanged; a page with neither output nor error is
// "unexpected EOF".
result::Result<ParameterStoreTable> readParameterStore(SsmClient* client, const std::string& prefixes);

}  // namespace config
