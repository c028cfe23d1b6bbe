#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agents/sys/fd.hpp"
#include "agents/sys/os.hpp"

namespace sys {
namespace {

result::Error sysError(const char* call, const std::string& path, int errnum) {
  return result::Error::New(std::string(call) + " " + path + ": " + std::strerror(errnum));
}

}  // namespace

result::Result<std::string> readOsRelease(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {{}, sysError("open", path, errno)};
  std::string content;
  char buf[256];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, sysError("read", path, errno)};
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  const auto nl = content.find('\n');
  if (nl != std::string::npos) content.resize(nl);
  return {std::move(content), {}};
}

result::Result<std::string> GetOsRelease() { return readOsRelease("/proc/sys/kernel/osrelease"); }

}  // namespace sys
