/*
 * Builds the host:port pattern and the two host sets on first call as function-local statics and
 * hands out one shared reference to each. Wrapped in NoDestructor, they stay valid for code that
 * still runs during process exit.
 */
#include "agents/common/connect.hpp"

#include "core/nodestructor/nodestructor.hpp"

namespace common {

const pattern::Pattern& hostPortPattern() {
  static const nodestructor::NoDestructor<pattern::Pattern> re(
      pattern::Pattern::MustCompile(R"re((.*):(\d+))re"));
  return *re;
}

const HostSet& localOrAnyHosts() {
  static const nodestructor::NoDestructor<HostSet> hosts([] {
    HostSet h;
    h.reserve(10);
    for (const char* t :
         {"localhost", "127.0.0.1", "0.0.0.0", "%", "'%'", "[::]", "::1", "[::1]", "::", "0"}) {
      h.emplace(t);
    }
    return h;
  }());
  return *hosts;
}

const HostSet& loopbackHosts() {
  static const nodestructor::NoDestructor<HostSet> hosts(HostSet{"localhost", "127.0.0.1", "::1"});
  return *hosts;
}

}  // namespace common
