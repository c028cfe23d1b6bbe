#include "agents/sys/ps/bindings_linux.hpp"

#include <sys/stat.h>

namespace ps {

ns_inode getNetNamespaceInode(ns_pid pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
  struct stat st {};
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
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = hostname.find_first_not_of(kSpace);
  hostname = first == std::string_view::npos
                 ? std::string_view()
                 : hostname.substr(first, hostname.find_last_not_of(kSpace) - first + 1);
  std::string lower(hostname);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  names.insert(std::move(lower));
}

pattern::Pattern compileSocketLinkPattern() {
  return pattern::Pattern::MustCompile(kSocketLinkPattern);
}

}  // namespace ps
