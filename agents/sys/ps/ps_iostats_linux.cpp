#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "agents/sys/fd.hpp"
#include "agents/sys/ps/ps_iostats.hpp"

namespace ps {

result::Result<ioStats> readIOStatsFile(const std::string& path, BufferedReader& reader) {
  sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return {{}, result::Error::New("open " + path + ": " + std::strerror(errno))};
  }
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
