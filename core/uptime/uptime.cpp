#include "core/uptime/uptime.hpp"

#include <mutex>

#include "core/task/task.hpp"

namespace uptime {
namespace {

using std::chrono::seconds;

// Trivially destructible, so the counting task may still use it while the
// process exits.
constinit std::atomic<std::int32_t> uptimeSeconds{1};

}  // namespace

std::int32_t Seconds() { return uptimeSeconds.load(std::memory_order_relaxed); }

void countTicks(std::atomic<std::int32_t>& counter, clocks::Clock& clock) {
  const auto period = seconds(1);
  auto next = clock.SteadyNow() + period;
  bool first = true;
  while (clock.SleepUntil(next)) {
    if (first) {
      first = false;
    } else {
      counter.fetch_add(1, std::memory_order_relaxed);
    }
    // Ticks that came due while this one was handled are lost, so the
    // counter never runs ahead of the clock.
    const auto now = clock.SteadyNow();
    next += period;
    if (next <= now) next += ((now - next) / period + 1) * period;
  }
}

void Load() {
  static std::once_flag once;
  std::call_once(once, [] {
    clocks::Clock& clock = clocks::RealClock();
    // Should no thread be made, the counter stays at 1; load is silent.
    task::StartDetached([&clock] { countTicks(uptimeSeconds, clock); }, task::kStack);
  });
}

}  // namespace uptime
