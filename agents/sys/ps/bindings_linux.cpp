#include "agents/sys/ps/bindings_linux.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

namespace ps {

ns_inode getNetNamespaceInode(ns_pid pid) {
  const std::string path = fmt::format("/proc/{}/ns/net", pid);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // A namespace file is a regular file once the link is followed.
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return 0;
  return static_cast<ns_inode>(st.st_ino);
}

std::function<void()> SetDefaultNetNamespace() {
  return [] {};
}

}  // namespace ps
