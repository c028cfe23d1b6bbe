/*
 * Answers time from std::chrono and sleeps the calling thread; its single stateless instance is
 * built on the first RealClock call, once even when several threads race there.
 */
#include "core/clock/clock.hpp"

#include <thread>

#include "core/nodestructor/nodestructor.hpp"

namespace clocks {
namespace {

class SystemClocks final : public Clock {
 public:
  SteadyTime SteadyNow() override { return std::chrono::steady_clock::now(); }
  WallTime WallNow() override { return std::chrono::system_clock::now(); }
  bool SleepUntil(SteadyTime t) override {
    std::this_thread::sleep_until(t);
    return true;
  }
};

}  // namespace

Clock& RealClock() {
  static nodestructor::NoDestructor<SystemClocks> clock;
  return *clock;
}

}  // namespace clocks
