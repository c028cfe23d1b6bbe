/*
 * Exercises the bounded queue, the address conversion and the resolver with its flush cycle.
 * Injected ResolverSystem objects supply answers, ResolverTask runs the consuming loop on a
 * thread, and SleepGate stands in for both name service and clock so that a test decides when a
 * flush happens. Since resolving finishes on another thread, its results are polled through
 * eventually. The last test uses the process-wide resolver, whose state survives from one run of
 * it to the next.
 */
#include "agents/common/resolver.hpp"

#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "agents/common/common.hpp"

namespace common {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Polls about every millisecond and gives up after ten seconds, so a condition that never comes
// true fails the test instead of hanging it.
template <typename F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// Answers through `answer` and never sleeps.
class FakeSystem final : public ResolverSystem {
 public:
  explicit FakeSystem(std::function<Address(const std::string&)> answer)
      : answer_(std::move(answer)) {}
  Address Resolve(const std::string& host) override { return answer_(host); }

 private:
  std::function<Address(const std::string&)> answer_;
};

TEST(BoundedQueueTest, PutBlocksWhileFullAndCloseEndsTakes) {
  BoundedQueue<int> q(2);
  ASSERT_TRUE(q.Put(1));
  ASSERT_TRUE(q.Put(2));
  std::atomic<bool> putDone{false};
  std::thread producer([&] {
    q.Put(3);
    putDone = true;
  });
  // Gives the producer time to reach its blocked Put; without the pause the check below could pass
  // merely because the thread had not started.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(putDone.load());
  EXPECT_EQ(q.Take(), 1);
  producer.join();
  EXPECT_TRUE(putDone.load());
  q.Close();
  EXPECT_FALSE(q.Put(4));
  // Closing refuses new items but leaves 2 and 3 to be taken in order before takes come back
  // empty.
  EXPECT_EQ(q.Take(), 2);
  EXPECT_EQ(q.Take(), 3);
  EXPECT_EQ(q.Take(), std::nullopt);
}

TEST(BoundedQueueTest, CloseWakesBlockedTaker) {
  BoundedQueue<int> q(1);
  std::thread taker([&] { EXPECT_EQ(q.Take(), std::nullopt); });
  // The pause makes it likely that the taker is already waiting when Close comes; a late taker
  // would get nullopt too.
  std::this_thread::sleep_for(milliseconds(20));
  q.Close();
  taker.join();
}

TEST(ResolveHostTest, AddressLengthsByFamily) {
  struct Case {
    const char* host;
    Address want;
  } const cases[] = {
      {"127.0.0.1", {127, 0, 0, 1}},
      {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::ffff:127.0.0.2", {127, 0, 0, 2}},
      // From /etc/hosts; a name without a colon prefers the IPv4 answer.
      {"localhost", {127, 0, 0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveHost(c.host), c.want) << c.host;
}

// Runs asyncResolver of `r` on its own thread until the queue is closed.
class ResolverTask {
 public:
  explicit ResolverTask(Resolver& r) : r_(r), t_([&r] { r.asyncResolver(); }) {}
  ~ResolverTask() {
    // The loop ends only once the queue is closed and drained, so joining before closing would
    // hang.
    r_.Requests().Close();
    t_.join();
  }

 private:
  Resolver& r_;
  std::thread t_;
};

TEST(ResolverTest, CachesWhatSystemResolverGives) {
  FakeSystem sys(resolveHost);
  Resolver r(sys, clocks::RealClock());
  ResolverTask task(r);
  for (const char* h : {"127.0.0.1", "::1", "::ffff:127.0.0.2"}) r.Requests().Put(h);
  ASSERT_TRUE(eventually([&] { return r.CacheSize() == 3; }));
  EXPECT_EQ(r.Lookup("127.0.0.1")->size(), 4u);
  EXPECT_EQ(r.Lookup("::1")->size(), 16u);
  EXPECT_EQ(*r.Lookup("::ffff:127.0.0.2"), (Address{127, 0, 0, 2}));
}

TEST(ResolverTest, FailureCachedEmptyAndLaterAnswerReplaces) {
  std::atomic<int> calls{0};
  FakeSystem sys([&](const std::string& host) -> Address {
    ++calls;
    // The first call fails and the second succeeds; the counter is atomic because the resolver
    // thread runs this lambda.
    if (host == "db.internal" && calls > 1) return {127, 0, 0, 9};
    return {};
  });
  Resolver r(sys, clocks::RealClock());
  ResolverTask task(r);
  r.Requests().Put("db.internal");
  // has_value tells a cached failure from a text not resolved yet.
  ASSERT_TRUE(eventually([&] { return r.Lookup("db.internal").has_value(); }));
  EXPECT_EQ(*r.Lookup("db.internal"), Address{});
  r.Requests().Put("db.internal");
  ASSERT_TRUE(eventually([&] { return r.Lookup("db.internal")->size() == 4; }));
  EXPECT_EQ(r.CacheSize(), 1u);
  // The text is the key exactly as queued.
  EXPECT_FALSE(r.Lookup("DB.internal").has_value());
}

// Answers 127.0.0.1; a sleep lasts until the test lets one sleeper go. Its
// steady time stands still, so a sleep until T asks for T - SteadyNow().
class SleepGate final : public ResolverSystem, public clocks::Clock {
 public:
  Address Resolve(const std::string&) override { return {127, 0, 0, 1}; }
  SteadyTime SteadyNow() override { return SteadyTime(); }
  WallTime WallNow() override { return WallTime(); }
  bool SleepUntil(SteadyTime t) override {
    std::unique_lock<std::mutex> l(mu_);
    asked_.push_back(std::chrono::duration_cast<seconds>(t - SteadyTime()));
    ++sleeping_;
    // Each permit lets exactly one sleeper through, so one Release causes one flush.
    cv_.wait(l, [&] { return permits_ > 0; });
    --permits_;
    --sleeping_;
    return true;
  }
  void Release() {
    std::lock_guard<std::mutex> l(mu_);
    ++permits_;
    cv_.notify_all();
  }
  int Sleeping() {
    std::lock_guard<std::mutex> l(mu_);
    return sleeping_;
  }
  std::vector<seconds> Asked() {
    std::lock_guard<std::mutex> l(mu_);
    return asked_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int permits_ = 0;
  int sleeping_ = 0;
  std::vector<seconds> asked_;
};

TEST(ResolverTest, FlushEvery30MinutesWithOneSleeper) {
  // Both leaked: the last sleeper stays blocked in the gate after the test.
  auto* gate = new SleepGate;
  auto* r = new Resolver(*gate, *gate);
  std::thread task([r] { r->asyncResolver(); });
  r->flushResolver();
  constexpr int kFlushes = 5;
  for (int i = 0; i < kFlushes; ++i) {
    // Waits until the previous sleeper is uncounted and its successor is blocked in the gate; from
    // then on the cache is not emptied until Release.
    ASSERT_TRUE(eventually([&] { return gate->Sleeping() == 1 && r->SleepersAlive() == 1; }));
    r->Requests().Put("cached-" + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return r->CacheSize() == 1; }));
    gate->Release();
    // The flush drops what was resolved before it.
    ASSERT_TRUE(eventually([&] { return r->CacheSize() == 0; }));
  }
  ASSERT_TRUE(eventually([&] { return gate->Sleeping() == 1 && r->SleepersAlive() == 1; }));
  // Leaves time for a surplus sleeper to show up before the counts are checked.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(r->SleepersAlive(), 1);
  EXPECT_EQ(gate->Sleeping(), 1);
  // Five released sleeps plus the one still blocked make six requests of 1800 seconds each.
  EXPECT_EQ(gate->Asked(), std::vector<seconds>(kFlushes + 1, seconds(1800)));
  r->Requests().Close();
  task.join();
}

TEST(CommonLoadTest, CacheEmptyAndResolverWaiting) {
  // Texts this test put in the process-wide cache on earlier repeats.
  static std::size_t earlierPuts = 0;
  Load();
  Load();  // runs once
  Resolver& r = resolver();
  // Zero on the first run; a repeat in the same process finds the texts of earlier runs, as long
  // as the real half-hour flush has not come.
  EXPECT_EQ(r.CacheSize(), earlierPuts);
  EXPECT_EQ(r.SleepersAlive(), 1);
  EXPECT_EQ(r.Requests().Size(), 0u);
  EXPECT_EQ(r.Requests().Capacity(), 256u);
  // The task is waiting on the queue: a literal put now gets resolved.
  const std::string literal = "127.0.0." + std::to_string(++earlierPuts);
  r.Requests().Put(literal);
  ASSERT_TRUE(eventually([&] { return r.Lookup(literal).has_value(); }));
  EXPECT_EQ(*r.Lookup(literal), (Address{127, 0, 0, static_cast<std::uint8_t>(earlierPuts)}));
}

}  // namespace
}  // namespace common
