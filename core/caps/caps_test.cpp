/*
 * Checks the order of capability calls, the resulting sets and the error texts against a fake that
 * logs each call and can be told to fail one by name. The last two tests use the real kernel: one
 * compares the /proc listing with capget, the other runs load, thread start and final drop in a
 * child process, since that drop is permanent. The load error is shared by the whole process, so
 * the Load tests read it right after their own Load.
 */
#include "core/caps/caps.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/caps/testing/fake_capabilities.hpp"
#include "core/result/testing/assert_ok.hpp"
#include "core/task/task.hpp"

namespace caps {
namespace {

using ::testing::ElementsAre;

// CAP_SYS_ADMIN, a capability outside kCapture, shows what happens to permitted ones nobody asked
// to raise.
constexpr std::uint64_t kSysAdmin = 1ull << 21;

TEST(Load, KeepsOnlyThePermittedSet) {
  fake::FakeCapabilities caps;
  caps.sets = {kCapture | kSysAdmin, kCapture, kCapture};
  caps.ambient = kCapture;
  Load(caps);
  EXPECT_OK(LoadError());
  EXPECT_EQ(caps.sets, (Sets{kCapture | kSysAdmin, 0, 0}));
  EXPECT_EQ(caps.ambient, 0u);
  // The log shows permitted, effective and inheritable in hexadecimal: bits 12 and 13 give 3000,
  // and bit 21 adds 200000.
  EXPECT_THAT(caps.calls, ElementsAre("clear_ambient", "get", "set 203000 0 0"));
}

TEST(Load, KeepsItsFailureForTheProgramToReport) {
  const struct {
    const char* call;
    const char* error;
  } cases[] = {
      {"clear_ambient", "prctl(PR_CAP_AMBIENT_CLEAR_ALL): operation not permitted"},
      {"get", "capget: invalid argument"},
      {"set", "capset: operation not permitted"},
  };
  // Each round fails one of Load's three steps and expects precisely that step's error to be kept.
  for (const auto& c : cases) {
    fake::FakeCapabilities caps;
    caps.failing[c.call] = c.error;
    Load(caps);
    EXPECT_EQ(LoadError().message(), c.error) << c.call;
  }
  fake::FakeCapabilities caps;
  Load(caps);
  EXPECT_OK(LoadError()) << "a load that works forgets an earlier failure";
}

TEST(Raised, RaisesOnlyPermittedCaptureCapabilitiesWhileItLives) {
  const struct {
    std::uint64_t permitted;
    std::uint64_t raised;
  } cases[] = {
      {kCapture, kCapture},
      {kCapture | kSysAdmin, kCapture},
      {1ull << 13, 1ull << 13},
      {kSysAdmin, 0},
      {0, 0},
  };
  for (const auto& c : cases) {
    fake::FakeCapabilities caps;
    caps.sets = {c.permitted, 0, 0};
    {
      const Raised raised(kCapture, caps);
      EXPECT_EQ(caps.sets, (Sets{c.permitted, c.raised, 0})) << c.permitted;
    }
    EXPECT_EQ(caps.sets, (Sets{c.permitted, 0, 0})) << c.permitted;
    // The single "get" also proves that the destructor made no call.
    if (c.raised == 0) {
      EXPECT_THAT(caps.calls, ElementsAre("get")) << "nothing to raise, nothing set";
    }
  }
}

TEST(Raised, AFailedRaiseIsNotUndone) {
  fake::FakeCapabilities caps;
  caps.sets = {kCapture, 0, 0};
  caps.failing["set"] = "capset: operation not permitted";
  { const Raised raised(kCapture, caps); }
  // A second "set" here would mean the destructor tried to restore something that was never
  // changed.
  EXPECT_THAT(caps.calls, ElementsAre("get", "set 3000 3000 0"));
}

TEST(DropForGood, EmptiesEverySetAndWaitsForStartingThreads) {
  fake::FakeCapabilities caps;
  caps.sets = {kCapture, kCapture, 0};
  const ThreadSets starting{8, {kCapture, 0, 0}, 0};
  // One list for each look: thread 8 still holds its permitted set in the first two and is empty
  // in the third, hence three looks with two sleeps between them.
  caps.threads = {{{7, {}, 0}, starting}, {{7, {}, 0}, starting}, {{7, {}, 0}, {8, {}, 0}}};
  EXPECT_FALSE(DropForGood(caps));
  EXPECT_EQ(caps.sets, Sets{});
  EXPECT_THAT(caps.calls,
              ElementsAre("set 0 0 0", "clear_ambient", "threads", "threads", "threads"));
  EXPECT_EQ(caps.sleeps, 2);
}

TEST(DropForGood, ReportsWhatCouldNotBeDropped) {
  // The inheritable mask differs from the others, so a mix-up of that column in the message would
  // show.
  const ThreadSets holder{42, {kCapture, kCapture, 1}, kCapture};
  const struct {
    const char* failing;
    const char* error;
  } cases[] = {
      {"set", "capset: operation not permitted"},
      {"clear_ambient", "prctl(PR_CAP_AMBIENT_CLEAR_ALL): operation not permitted"},
      {"threads", "open /proc/self/task: no such file or directory"},
      {nullptr,
       "thread 42 still holds capabilities (CapPrm 0000000000003000, CapEff 0000000000003000, "
       "CapInh 0000000000000001, CapAmb 0000000000003000)"},
  };
  for (const auto& c : cases) {
    fake::FakeCapabilities caps;
    caps.threads = {{{7, {}, 0}, holder}};
    // The null case lets every call succeed, so DropForGood runs into its time limit with thread
    // 42 still holding.
    if (c.failing != nullptr) caps.failing[c.failing] = c.error;
    EXPECT_EQ(DropForGood(caps).message(), c.error);
    if (c.failing == nullptr) {
      // 5000 / 10 = 500 pauses, counted by the fake.
      EXPECT_EQ(caps.sleeps, kDropWait / std::chrono::milliseconds(10)) << "waits, then gives up";
    }
  }
}

// The kernel's side, in a child process: a root test run holds every
// capability, which the rest of the run must keep.
TEST(RealCapabilities, ThreadsReadsTheSetsTheKernelGives) {
  auto [threads, err] = RealCapabilities().Threads();
  ASSERT_OK(err);
  auto [own, getErr] = RealCapabilities().Get();
  ASSERT_OK(getErr);
  bool found = false;
  for (const ThreadSets& t : threads) {
    // Get reports only the calling thread, so its own entry is the one that can be compared.
    if (t.tid != ::gettid()) continue;
    found = true;
    EXPECT_EQ(t.sets, own);
  }
  EXPECT_TRUE(found);
}

// The load and drop of a run with one task, by the real kernel calls: the
// exit status names the first step that went wrong.
int loadStartTaskAndDrop() {
  Load();
  if (LoadError()) return 2;
  std::atomic<bool> read{false};
  std::atomic<bool> stop{false};
  // Starts out non-empty, so the check below cannot pass on the initial value.
  Sets inTask{1, 1, 1};
  task::Joinable t;
  // The task stays alive until `stop`, so that the drop and the listing below see a second thread.
  const auto body = [&] {
    inTask = RealCapabilities().Get().value;
    read = true;
    while (!stop) ::usleep(1000);
  };
  if (t.Start(body, task::kSmallStack) != 0) return 3;
  while (!read) ::usleep(1000);
  // From here failures go into `status` instead of returning at once: the task still uses these
  // locals by reference and has to be stopped and joined first.
  int status = 0;
  if (!(inTask == Sets{})) status = 4;
  if (status == 0 && DropForGood(RealCapabilities())) status = 5;
  auto [threads, err] = RealCapabilities().Threads();
  // Exactly two are expected, this thread and the waiting task.
  if (status == 0 && (err || threads.size() != 2)) status = 6;
  for (const ThreadSets& th : threads) {
    if (status == 0 && (!(th.sets == Sets{}) || th.ambient != 0)) status = 7;
  }
  stop = true;
  t.Join();
  return status;
}

TEST(RealCapabilitiesDeathTest, AfterLoadTasksStartWithoutAndDropForGoodLeavesNone) {
  // The statement runs in a child, so the test run keeps its own capabilities. _Exit ends that
  // child without running exit handlers or static destructors.
  EXPECT_EXIT(std::_Exit(loadStartTaskAndDrop()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace caps
