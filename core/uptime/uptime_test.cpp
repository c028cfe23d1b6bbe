#include "core/uptime/uptime.hpp"

#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace uptime {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Time moves only when the loop sleeps; a handler may be made slow once.
class FakeClock final : public clocks::Clock {
 public:
  explicit FakeClock(int sleeps) : sleepsLeft_(sleeps) {}

  SteadyTime SteadyNow() override { return now_; }
  WallTime WallNow() override { return WallTime(); }
  bool SleepUntil(SteadyTime t) override {
    if (sleepsLeft_-- == 0) return false;
    wakes_.push_back(since(t));
    if (t > now_) now_ = t;
    // The handler of the tick at `slowTick_` takes `slowFor_`.
    if (since(t) == slowTick_) now_ += slowFor_;
    return true;
  }
  void SlowAt(milliseconds tick, milliseconds busy) {
    slowTick_ = tick;
    slowFor_ = busy;
  }
  milliseconds since(SteadyTime t) const {
    return std::chrono::duration_cast<milliseconds>(t - start_);
  }
  const std::vector<milliseconds>& wakes() const { return wakes_; }

 private:
  SteadyTime start_ = SteadyTime() + seconds(1000);
  SteadyTime now_ = start_;
  int sleepsLeft_;
  milliseconds slowTick_{-1};
  milliseconds slowFor_{0};
  std::vector<milliseconds> wakes_;
};

TEST(UptimeTest, FirstTickDroppedThenOnePerSecond) {
  std::atomic<std::int32_t> counter{1};
  FakeClock clock(10);
  countTicks(counter, clock);
  // Ten ticks at 1..10 s; the first is not counted, so 10 s after the start
  // the counter reads 10.
  EXPECT_EQ(counter.load(), 10);
  ASSERT_EQ(clock.wakes().size(), 10u);
  for (std::size_t i = 0; i < clock.wakes().size(); ++i) {
    EXPECT_EQ(clock.wakes()[i], seconds(i + 1));
  }
}

TEST(UptimeTest, OneTickKeepsCounterAtOne) {
  std::atomic<std::int32_t> counter{1};
  FakeClock clock(1);
  countTicks(counter, clock);
  EXPECT_EQ(counter.load(), 1);
}

TEST(UptimeTest, TicksMissedWhileBusyAreNotMadeUp) {
  std::atomic<std::int32_t> counter{1};
  FakeClock clock(7);
  // Handling the tick at 3 s lasts until 6.5 s: the ticks at 4, 5 and 6 s
  // are lost and the next one comes at 7 s, still on the 1-second grid.
  clock.SlowAt(seconds(3), milliseconds(3500));
  countTicks(counter, clock);
  const std::vector<milliseconds> want = {seconds(1), seconds(2), seconds(3), seconds(7),
                                          seconds(8), seconds(9), seconds(10)};
  EXPECT_EQ(clock.wakes(), want);
  EXPECT_EQ(counter.load(), 7);
}

TEST(UptimeTest, LoadStartsCountingFromOne) {
  static bool loaded = false;
  if (std::exchange(loaded, true)) GTEST_SKIP() << "the counter starts once per process";
  EXPECT_EQ(Seconds(), 1);
  Load();
  Load();  // a second call starts no second task
  EXPECT_EQ(Seconds(), 1);
  const auto deadline = std::chrono::steady_clock::now() + seconds(6);
  while (Seconds() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  // Polled every 50 ms, the counter is seen at 2 unless this thread stalls.
  EXPECT_GE(Seconds(), 2);
  EXPECT_LE(Seconds(), 3);
}

}  // namespace
}  // namespace uptime
