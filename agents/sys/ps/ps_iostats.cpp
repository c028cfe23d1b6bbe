#include "agents/sys/ps/ps_iostats.hpp"

#include <charconv>
#include <string_view>

#include "core/text/text.hpp"

namespace ps {
namespace {

using text::Trim;

result::Error parseUint64(std::string_view text, std::uint64_t& out) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (ec == std::errc::result_out_of_range) {
    return result::Error::New("parsing \"" + std::string(text) + "\": value out of range");
  }
  if (ec != std::errc() || ptr != end) {
    return result::Error::New("parsing \"" + std::string(text) + "\": invalid syntax");
  }
  return {};
}

// Where each known key's value goes.
std::uint64_t* field(ioStats& s, std::string_view key) {
  if (key == "rchar") return &s.Rchar;
  if (key == "wchar") return &s.Wchar;
  if (key == "syscr") return &s.Syscr;
  if (key == "syscw") return &s.Syscw;
  if (key == "read_bytes") return &s.ReadBytes;
  if (key == "write_bytes") return &s.WriteBytes;
  if (key == "cancelled_write_bytes") return &s.CancelledWriteBytes;
  return nullptr;
}

}  // namespace

result::Result<ioStats> parseIOstats(BufferedReader& reader) {
  // The table of keys is the record itself plus whether any key was seen:
  // unknown keys are dropped but still count as parsed.
  ioStats stats;
  bool any = false;
  std::string line;
  for (;;) {
    // The end of the file, or a failed read, ends the counters.
    if (auto err = reader.ReadLine(line)) break;
    const std::string_view text = Trim(line);
    const auto sep = text.find(": ");
    if (sep == std::string_view::npos || sep == 0 || sep + 2 >= text.size()) continue;
    std::uint64_t value = 0;
    if (auto err = parseUint64(text.substr(sep + 2), value)) return {{}, err};
    if (std::uint64_t* f = field(stats, text.substr(0, sep))) *f = value;
    any = true;
  }
  if (!any) return {{}, result::Error::New("failed to parse any IO counters")};
  return {stats, {}};
}

}  // namespace ps
