// Fuzzes Normalize: the first NUL-separated part is the environment prefix,
// the rest are environment entries.
#include <cstdlib>

#include "config/testing/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace config;
  std::vector<std::string> parts = fake::splitAtNul(data, size);
  Config c(fake::quietProcess(), fake::noParameterStore());
  c.EnvPrefix = parts[0];
  parts.erase(parts.begin());
  Values table = ConfigTestPeer::Normalize(c, parts);
  for (const auto& [name, value] : table) {
    // Derived names are lower case, without "_" or "=".
    if (name.find_first_of("_=ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) std::abort();
  }
  if (table.size() > parts.size()) std::abort();
  return 0;
}
