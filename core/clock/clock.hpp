// The one clock seam of the program: steady time, wall time and sleeps.
// The seconds counter, the resolver's flush and the AWS client (signing
// times, credential expiry, retry back-off) all read time through it, so
// their tests can drive time without waiting for it.
#pragma once

#include <chrono>

namespace clocks {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time, for periods and deadlines.
  virtual SteadyTime SteadyNow() = 0;
  // The time of day, for what is stamped or compared with other hosts.
  virtual WallTime WallNow() = 0;
  // Returns at `t` or later. False tells a loop that sleeps to end: the
  // real clock never returns false, a test's clock may.
  virtual bool SleepUntil(SteadyTime t) = 0;

  // Returns after `d` (at once for zero or less), as SleepUntil does.
  bool SleepFor(std::chrono::nanoseconds d) { return SleepUntil(SteadyNow() + d); }
};

// std::chrono's steady and system clocks and real sleeps. Never destroyed:
// background tasks use it until the process ends.
Clock& RealClock();

}  // namespace clocks
