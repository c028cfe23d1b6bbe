/*
 * Looks up a process's network namespace through /proc and builds the set of local host names and
 * the socket-link pattern.
 */
#include "agents/sys/ps/bindings_linux.hpp"

#include <sys/stat.h>

#include "core/text/text.hpp"

namespace ps {

ns_inode getNetNamespaceInode(ns_pid pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
  struct stat st {};
  // stat follows the link, so st_ino belongs to the namespace itself and processes sharing a
  // namespace give equal numbers.
  if (::stat(path.c_str(), &st) != 0) return 0;
  // A namespace file is a regular file once the link is followed.
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return 0;
  return static_cast<ns_inode>(st.st_ino);
}

std::function<void()> SetDefaultNetNamespace() {
  return [] {};
}

HostNames newLocalHostNames() {
  HostNames names;
  names.reserve(12);
  for (const char* n : {"", "localhost", "localhost.localdomain", "127.0.0.1", "localhost6",
                        "localhost6.localdomain6", "ip6-localhost", "ip6-loopback", "ip6-localnet",
                        "ip6-mcastprefix", "ip6-allnodes", "ip6-allrouters"}) {
    names.emplace(n);
  }
  return names;
}

void addLocalHostName(HostNames& names, std::string_view hostname) {
  // The set drops duplicates: a host called "LOCALHOST" adds nothing, and neither does a blank
  // name, which trims to the empty member.
  names.insert(text::Lower(text::Trim(hostname)));
}

pattern::Pattern compileSocketLinkPattern() {
  return pattern::Pattern::MustCompile(kSocketLinkPattern);
}

}  // namespace ps
