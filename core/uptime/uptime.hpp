// The seconds counter: whole seconds since load, counted by a background
// task on a 1-second ticker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace uptime {

// The counter, read atomically: 1 from load until about two seconds after
// it, then rising by one each second. It may fall behind, never run ahead.
std::int32_t Seconds();

// Starts the counting task and returns at once. Only the first call starts
// one; the task runs for the life of the process.
void Load();

// The clock and sleep the counter runs on; abstract so tests can drive time.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Sleeps until `t`. False ends the counting loop (the real clock never
  // returns false).
  virtual bool SleepUntil(TimePoint t) = 0;
};

// The steady clock and a real sleep. Never destroyed: the counting task
// uses it until the process ends.
Clock& realClock();

// The counting loop: ticks every second from the start, drops the first
// tick, adds 1 atomically per later tick, and skips ticks that passed while
// it was busy. Returns only when `clock.SleepUntil` returns false.
void countTicks(std::atomic<std::int32_t>& counter, Clock& clock = realClock());

}  // namespace uptime
