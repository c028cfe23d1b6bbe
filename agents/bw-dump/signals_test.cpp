#include "agents/bw-dump/signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <iterator>
#include <thread>

#include <gtest/gtest.h>

namespace signals {
namespace {

TEST(SignalsTest, DescriptionsOfRelayedSignals) {
  struct Case {
    int sig;
    const char* text;
  };
  const Case cases[] = {
      {1, "hangup"},
      {2, "interrupt"},
      {3, "quit"},
      {6, "aborted"},
      {10, "user defined signal 1"},
      {12, "user defined signal 2"},
      {13, "broken pipe"},
      {14, "alarm clock"},
      {15, "terminated"},
      {17, "child exited"},
      {18, "continued"},
      {20, "stopped"},
      {21, "stopped (tty input)"},
      {22, "stopped (tty output)"},
      {23, "urgent I/O condition"},
      {24, "CPU time limit exceeded"},
      {25, "file size limit exceeded"},
      {26, "virtual timer expired"},
      {28, "window changed"},
      {29, "I/O possible"},
      {30, "power failure"},
      {34, "signal 34"},
      {64, "signal 64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Description(c.sig), c.text) << c.sig;
    EXPECT_TRUE(IsRelayed(c.sig)) << c.sig;
  }
  for (int sig : {4, 5, 7, 8, 9, 11, 16, 19, 27, 31, 32, 33, 65})
    EXPECT_FALSE(IsRelayed(sig)) << sig;
}

// Runs in a child so the subscription doesn't outlive the test.
TEST(SignalsDeathTest, FirstSignalIsQueuedAndLaterOnesLoseTheirDefaultEffect) {
  EXPECT_EXIT(
      {
        if (auto err = Subscribe()) _exit(2);
        // A signal sent while another thread exists and the main thread waits.
        std::thread t([] { ::kill(::getpid(), SIGWINCH); });
        int sig = Wait();
        t.join();
        if (sig != SIGWINCH) _exit(3);
        ::kill(::getpid(), SIGINT);   // waits in the queue's place, dropped
        ::kill(::getpid(), SIGTSTP);  // must not stop the process
        ::kill(::getpid(), SIGTERM);
        ::raise(SIGPIPE);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Release wakes a waiter that no signal woke; the signal after it is
// dropped, and one before it keeps its place.
TEST(SignalsDeathTest, ReleaseEndsTheWaitUnlessASignalCameFirst) {
  EXPECT_EXIT(
      {
        if (auto err = Subscribe()) _exit(2);
        std::thread t([] { Release(); });
        const int sig = Wait();
        t.join();
        if (sig != 0) _exit(3);
        ::kill(::getpid(), SIGINT);  // dropped: the queue's place is taken
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        if (auto err = Subscribe()) _exit(2);
        ::kill(::getpid(), SIGHUP);
        Release();
        _exit(Wait() == SIGHUP ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// Exits 0 when the profiling timer no longer ends the process and the fault
// signals keep whatever effect they had (the default, or a sanitizer's
// handler in such a build).
[[noreturn]] void ignoreProfilingTimerAndCheck() {
  const int faults[] = {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSTKFLT, SIGSYS};
  struct sigaction before[std::size(faults)]{};
  for (std::size_t i = 0; i < std::size(faults); ++i) ::sigaction(faults[i], nullptr, &before[i]);
  IgnoreProfilingTimer();
  ::raise(SIGPROF);  // would end the process with its default effect
  for (std::size_t i = 0; i < std::size(faults); ++i) {
    struct sigaction after {};
    if (::sigaction(faults[i], nullptr, &after) != 0 || after.sa_handler != before[i].sa_handler)
      _exit(10 + faults[i]);
  }
  _exit(0);
}

TEST(SignalsDeathTest, TheProfilingTimerIsIgnoredAndFaultSignalsAreLeftAlone) {
  EXPECT_EXIT(ignoreProfilingTimerAndCheck(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace signals
