/*
 * Opens a counter file, lends its descriptor to the caller's reader for one parse, and closes it
 * on return.
 */
#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

#include "agents/sys/ps/ps_iostats.hpp"
#include "core/fd/fd.hpp"
#include "core/sysio/sysio.hpp"

namespace ps {

result::Result<ioStats> readIOStatsFile(const std::string& path, BufferedReader& reader) {
  sysio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // errno is read right after the failed open, before another call can change it.
    return {{}, sysio::SysError("open", path, errno)};
  }
  // Reset also drops bytes left from an earlier file, which would otherwise be parsed as this
  // one's.
  reader.Reset(fd.get());
  auto r = parseIOstats(reader);
  // The descriptor closes below; leave the reader pointing at nothing.
  reader.Reset(-1);
  return r;
}

result::Result<ioStats> ReadIOStats(std::int64_t pid, BufferedReader& reader) {
  return readIOStatsFile(fmt::format("/proc/{}/io", pid), reader);
}

}  // namespace ps
