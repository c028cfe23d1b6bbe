#include "agents/common/common.hpp"

#include <mutex>
#include <system_error>
#include <thread>

#include "agents/common/connect.hpp"
#include "agents/common/dbunknowns.hpp"
#include "agents/common/resolver.hpp"

namespace common {

void Load() {
  static std::once_flag once;
  std::call_once(once, [] {
    hostPortPattern();
    localOrAnyHosts();
    loopbackHosts();
    Resolver& r = resolver();
    computeIDs();
    r.flushResolver();
    try {
      std::thread([&r] { r.asyncResolver(); }).detach();
    } catch (const std::system_error&) {
      // No thread could be made: queued texts stay unresolved; stay silent.
    }
  });
}

}  // namespace common
