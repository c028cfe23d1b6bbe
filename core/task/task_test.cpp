#include "core/task/task.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <thread>

namespace {

struct Seen {
  std::thread::id id;
  std::size_t stack = 0;
  int detach = -1;
};

TEST(StartDetached, RunsTheBodyOnADetachedThreadWithTheAskedStack) {
  for (const std::size_t asked : {std::size_t{256 * 1024}, std::size_t{1024 * 1024}}) {
    std::promise<Seen> done;
    ASSERT_TRUE(task::StartDetached(
        [&done] {
          Seen s;
          s.id = std::this_thread::get_id();
          pthread_attr_t attr;
          if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
            ::pthread_attr_getstacksize(&attr, &s.stack);
            ::pthread_attr_getdetachstate(&attr, &s.detach);
            ::pthread_attr_destroy(&attr);
          }
          done.set_value(s);
        },
        asked));
    const Seen s = done.get_future().get();
    EXPECT_NE(s.id, std::this_thread::get_id());
    EXPECT_GE(s.stack, asked);
    // Not the default 8 MiB; ThreadSanitizer adds some stack of its own.
    EXPECT_LT(s.stack, asked + 1024 * 1024) << "asked " << asked;
    EXPECT_EQ(s.detach, PTHREAD_CREATE_DETACHED);
  }
}

TEST(StartDetached, AnImpossibleStackMakesNoThreadAndDropsTheBody) {
  // A stack larger than the address space cannot be mapped.
  bool ran = false;
  EXPECT_FALSE(task::StartDetached([&ran] { ran = true; }, ~std::size_t{0} / 2));
  EXPECT_FALSE(ran);
}

TEST(Detach, TellsTheErrorOfAFailedStartAndDropsTheBody) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  const int rc = task::Detach([token] { ++*token; }, ~std::size_t{0} / 2);
  token.reset();
  EXPECT_NE(rc, 0);
  // Dropped: the only other owner of the token was the body.
  EXPECT_TRUE(watch.expired());

  std::promise<void> done;
  EXPECT_EQ(task::Detach([&done] { done.set_value(); }, 256 * 1024), 0);
  done.get_future().get();
}

// The start that fails in practice: the user may make no more threads. Run
// in a child that becomes a user of its own (the limit doesn't bind root).
TEST(Detach, AUserOutOfThreadsGetsEagainFromBothForms) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user with no other processes";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit one{1, 1};
    const uid_t nobody = 54321;  // an id no process runs as
    if (::setrlimit(RLIMIT_NPROC, &one) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
      _exit(2);
    bool ran = false;
    if (task::Detach([&ran] { ran = true; }, 256 * 1024) != EAGAIN) _exit(3);
    task::Joinable t;
    if (t.Start([&ran] { ran = true; }, 256 * 1024) != EAGAIN) _exit(4);
    t.Join();
    _exit(ran ? 5 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Joinable, JoinWaitsForTheBodyAndDestructionJoinsToo) {
  std::atomic<int> finished{0};
  {
    task::Joinable t;
    ASSERT_EQ(t.Start(
                  [&finished] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    finished.store(1);
                  },
                  256 * 1024),
              0);
    EXPECT_EQ(t.Start([] {}, 256 * 1024), EBUSY) << "a second thread on a running Joinable";
    t.Join();
    EXPECT_EQ(finished.load(), 1);
    t.Join();  // nothing left to wait for

    // Joined: it can run another body, which its destruction waits for.
    ASSERT_EQ(t.Start(
                  [&finished] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    finished.store(2);
                  },
                  256 * 1024),
              0);
  }
  EXPECT_EQ(finished.load(), 2);
}

TEST(Joinable, AFailedStartHoldsNoThread) {
  bool ran = false;
  task::Joinable t;
  EXPECT_NE(t.Start([&ran] { ran = true; }, ~std::size_t{0} / 2), 0);
  t.Join();  // returns at once: there is nothing to wait for
  EXPECT_FALSE(ran);
  std::promise<void> done;
  EXPECT_EQ(t.Start([&done] { done.set_value(); }, 256 * 1024), 0);
  t.Join();
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

}  // namespace
