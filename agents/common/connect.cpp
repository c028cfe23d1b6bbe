#include "agents/common/connect.hpp"

#include <cstdlib>

namespace common {

const std::regex& hostPortPattern() {
  static const std::regex* re = [] {
    try {
      return new std::regex(R"re((.*):(\d+))re");
    } catch (const std::regex_error&) {
      // A constant pattern that does not compile is a fault of the program.
      std::abort();
    }
  }();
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
