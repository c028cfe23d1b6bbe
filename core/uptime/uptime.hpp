// The seconds counter: whole seconds since load, counted by a background
// task on a 1-second ticker.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/clock/clock.hpp"

namespace uptime {

// The counter, read atomically: 1 from load until about two seconds after
// it, then rising by one each second. It may fall behind, never run ahead.
std::int32_t Seconds();

// Starts the counting task and returns at once. Only the first call starts
// one; the task runs for the life of the process.
void Load();

// The counting loop: ticks every second from the start, drops the first
// tick, adds 1 atomically per later tick, and skips ticks that passed while
// it was busy, on `clock`'s steady time. Returns only when `clock.SleepUntil`
// returns false.
void countTicks(std::atomic<std::int32_t>& counter, clocks::Clock& clock);

}  // namespace uptime
