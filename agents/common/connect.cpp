#include "agents/common/connect.hpp"

namespace common {

const pattern::Pattern& hostPortPattern() {
  static const pattern::Pattern* re =
      new pattern::Pattern(pattern::Pattern::MustCompile(R"re((.*):(\d+))re"));
  return *re;
}

const HostSet& localOrAnyHosts() {
  static const HostSet* hosts = [] {
    auto* h = new HostSet;
    h->reserve(10);
    for (const char* t : {"localhost", "127.0.0.1", "0.0.0.0", "%", "'%'", "[::]", "::1", "[::1]",
                          "::", "0"}) {
      h->emplace(t);
    }
    return h;
  }();
  return *hosts;
}

const HostSet& loopbackHosts() {
  static const HostSet* hosts = new HostSet{"localhost", "127.0.0.1", "::1"};
  return *hosts;
}

}  // namespace common
