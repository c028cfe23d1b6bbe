#include "agents/common/common.hpp"

#include <mutex>

#include "agents/common/connect.hpp"
#include "agents/common/dbunknowns.hpp"
#include "agents/common/resolver.hpp"
#include "core/task/task.hpp"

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
    // Should no thread be made, queued texts stay unresolved; load is silent.
    task::StartDetached([&r] { r.asyncResolver(); }, task::kLookupStack);
  });
}

}  // namespace common
