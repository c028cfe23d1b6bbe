/*
 * Reads a whole file through sysio, then cuts the text at the first newline: "6.1.0\nmore\n"
 * becomes "6.1.0", while text without a newline stays whole.
 */
#include "agents/sys/os.hpp"

#include "core/sysio/sysio.hpp"

namespace sys {

result::Result<std::string> readOsRelease(const std::string& path) {
  sysio::FileData file = sysio::ReadFile(path);
  if (file.err) return {{}, file.err};
  std::string content = std::move(file.data);
  const auto nl = content.find('\n');
  if (nl != std::string::npos) content.resize(nl);
  return {std::move(content), {}};
}

result::Result<std::string> GetOsRelease() { return readOsRelease("/proc/sys/kernel/osrelease"); }

}  // namespace sys
