// Fuzz target: any pattern text either compiles or is refused, and matching
// any text against a compiled pattern gives groups that lie inside the text.
// Input: the pattern, a NUL byte, then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/pattern/pattern.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = in.find('\0');
  const std::string_view pat = in.substr(0, cut);
  // Keep texts short: the search is polynomial, not linear.
  const std::string_view text =
      cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1, 512);
  const auto p = pattern::Pattern::Compile(pat);
  if (p.err) {
    if (p.value.Match(text) || p.err.message().empty()) std::abort();
    return 0;
  }
  std::vector<std::string> groups;
  const bool found = p.value.Match(text, &groups);
  if (found != p.value.Match(text)) std::abort();
  if (!found) {
    if (!groups.empty()) std::abort();
    return 0;
  }
  if (groups.size() != p.value.Groups() + 1) std::abort();
  for (const auto& g : groups) {
    if (g.size() > text.size()) std::abort();
  }
  if (text.find(groups[0]) == std::string_view::npos) std::abort();
  return 0;
}
