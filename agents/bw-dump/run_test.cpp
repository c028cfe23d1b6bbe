/*
 * Drives the whole run inside the test process, with fakes standing in for libpcap, the platform,
 * signals, threads and the end of the process, and judges it by the returned status, the log lines
 * and the recorded calls. RunTest owns the fakes and binds them into one RunEnv, so a test first
 * changes a fake and then starts the run, through run, or through runStopped when it has to act
 * while packets are awaited. Tests that loop over cases either put the shared fakes back or build
 * new ones for each case.
 */
#include "agents/bw-dump/run.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agents/bw-dump/client/testing/fake_self_check_system.hpp"
#include "agents/bw-dump/testing/fake_run.hpp"
#include "agents/proto/tcp/sniffer/testing/fake_opener.hpp"
#include "config/testing/test_support.hpp"
#include "core/caps/testing/fake_capabilities.hpp"
#include "core/testing/tempdir.hpp"

namespace bwdump {
namespace {

// libpcap whose compilation can be held until the test lets it go.
class HoldingApi : public bwpcap::fake::FakeLibpcap {
 public:
  // Waits before handing over to the fake, so a held compilation keeps the run's thread here as a
  // slow libpcap would. The inner scope frees mu_ before the base call.
  int compile(pcap_t* p, bpf_program* program, const char* expression, int optimize,
              bpf_u_int32 netmask) override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return !held_; });
    }
    return FakeLibpcap::compile(p, program, expression, optimize, netmask);
  }
  // Writes held_ without the lock, so it belongs before the run starts, while no other thread can
  // be reading the flag.
  void Hold() { held_ = true; }
  // The flag changes under the lock, so a compile that has just tested held_ and is about to sleep
  // can't miss the wake-up.
  void LetGo() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

// A whole run in memory: the self-check passes on a file of mode 0500, the
// capture is made through the recording libpcap fake, and the log is kept.
class RunTest : public ::testing::Test {
 public:
  RunTest() {
    self.path = dir.Write("bw-dump", "");
    ::chmod(self.path.c_str(), 0500);
    log.SetLevel(logging::LogLevel::Info);
  }

  // env holds references to the fakes, so whatever a test has set in them beforehand is what this
  // run sees.
  int run(std::vector<std::string> args) {
    process.argv = std::move(args);
    return bwdump::Run(env);
  }
  // Runs with `args` on a thread of its own; `whileStreaming` runs once
  // the capture loop waits for packets.
  int runStopped(std::vector<std::string> args, const std::function<void()>& whileStreaming) {
    // Neither of the run's two statuses, so a value that was never assigned can't pass for a
    // result.
    int status = -1;
    std::thread t([&] { status = run(std::move(args)); });
    while (pcap.count("dispatch") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Has to bring the run to its end, for example by a signal, or the join below waits forever.
    // The run must also get as far as dispatch, the call the loop above waits for.
    whileStreaming();
    t.join();
    return status;
  }
  std::vector<std::string> messages() const { return sink.Messages(); }

  coretest::TempDir dir{"bw-run-test"};
  config::fake::FakeProcess process;
  config::fake::FakeParameterStore store;
  HoldingApi pcap;
  sniffer::fake::FakeOpenerSystem opener{pcap};
  client::fake::FakeSelfCheckSystem self;
  caps::fake::FakeCapabilities caps;
  fake::FakeSignals signals;
  fake::FakeThreads threads;
  fake::FakeProcess ending;
  fake::MemorySink sink;
  logging::Logger log{sink};
  Identity id{kVersion, "# Built in a test"};
  // Declared after everything it refers to. Members are destroyed in reverse order, so a capture
  // still held in env goes before the libpcap fake it was opened on.
  RunEnv env{
      .platform = process,
      .store = store,
      .opener = opener,
      .self = self,
      .caps = caps,
      .capsLoadError = {},
      .signals = signals,
      .threads = threads,
      .process = ending,
      .log = log,
      .output = 1,
      .id = id,
  };
};

const char kStarting[] =
    "INFO bw-dump version 1.8.412 starting. Build # Built in a test. Copyright (c) 2026 "
    "Brindlewick, Inc. All rights reserved.";

TEST_F(RunTest, PrintOnlyOptionsPrintAndEndWithStatusZeroBeforeAnyCapture) {
  const struct {
    std::vector<std::string> args;
    std::string out;  // a prefix of standard output
  } cases[] = {
      {{"-version"}, "bw-dump version 1.8.412\n"},
      {{"-build-version"}, "# Built in a test\n"},
      {{"-license"},
       "Copyright (c) 2026 Brindlewick, Inc. All rights reserved.\n"
       "Use of this program is governed by the current Brindlewick Terms of Service,\n"
       "which can be found at https://www.brindlewick.com/legal/terms\n"},
      {{"-help"}, "bw-dump is Brindlewick's Pcap Helper.\n"},
      {{"-help-json"}, "{\"name\":\"bw-dump\","},
  };
  // A new FakeProcess for each case, since output and exits are compared per case. Only the start
  // of the output is compared: for -version that is the first 24 characters, newline included,
  // while the help texts may go on after their first line.
  for (const auto& c : cases) {
    config::fake::FakeProcess p;
    RunEnv e = {p, store, opener, self, caps, {}, signals, threads, ending, log, 1, id};
    p.argv = c.args;
    EXPECT_EQ(bwdump::Run(e), kStatusOk) << c.args[0];
    EXPECT_EQ(p.out.substr(0, c.out.size()), c.out) << c.args[0];
    EXPECT_EQ(p.exits, std::vector<int>{0}) << c.args[0];
  }
  EXPECT_EQ(sink.text, "");
  EXPECT_TRUE(pcap.calls().empty());
}

// Every FATAL line of the run: the run stops there with status 1, the line
// last; nothing was streamed.
TEST_F(RunTest, EveryFailureIsOneFatalLineAndStatusOne) {
  // A null arrange means that the arguments alone cause the failure. The fatal text is what
  // follows "FATAL " in the log.
  const struct {
    const char* name;
    std::function<void(RunTest&)> arrange;
    std::vector<std::string> args;
    std::string fatal;
  } cases[] = {
      {"capabilities at load",
       [](RunTest& t) { t.env.capsLoadError = result::Error::New("capset: denied"); },
       {},
       "dropping capabilities failed: capset: denied"},
      {"a bad option value",
       nullptr,
       {"-B", "lots"},
       "invalid value \"lots\" for flag -B: parse error"},
      {"a positional argument",
       nullptr,
       {"-i", "lo", "extra", "-f", "udp"},
       "unexpected argument \"extra\": bw-dump takes no positional arguments"},
      {"root", [](RunTest& t) { t.self.saved = 0; }, {"-i", "lo"}, "bw-dump must not run as root"},
      {"a loose file mode",
       [](RunTest& t) { ::chmod(t.self.path.c_str(), 0555); },
       {"-i", "lo"},
       "File permissions for \"" + dir.path() +
           "/bw-dump\" are \"r-xr-xr-x\" and expected \"r-x------\""},
      {"capabilities not dropped",
       [](RunTest& t) { t.caps.failing["set"] = "capset: operation not permitted"; },
       {"-i", "lo"},
       "dropping capabilities failed: capset: operation not permitted"},
      {"a thread still holding capabilities",
       [](RunTest& t) {
         // Thread 9 has kCapture as its permitted and effective sets and nothing inheritable or
         // ambient, which the expected line shows as 3000, 3000, 0 and 0 in hexadecimal.
         t.caps.threads = {{{9, {caps::kCapture, caps::kCapture, 0}, 0}}};
       },
       {"-i", "lo"},
       "dropping capabilities failed: thread 9 still holds capabilities (CapPrm 0000000000003000, "
       "CapEff 0000000000003000, CapInh 0000000000000000, CapAmb 0000000000000000)"},
      {"no such interface",
       [](RunTest& t) { t.pcap.createFails = true; },
       {"-i", "nosuch0"},
       "CustomPcapOpenLive(nosuch0) failed: no capture"},
      {"a reader gone before the header",
       [](RunTest& t) { t.pcap.dumpFopenFails = true; },
       {"-i", "lo"},
       "DumpFopen failed: pcap_dump_fopen failed"},
      {"standard output closed at start",
       [](RunTest& t) { t.env.output = -1; },
       {"-i", "lo"},
       "DumpFopen failed: setnonblock_fd(1) failed"},
      {"no watchdog thread",
       [](RunTest& t) { t.threads.failAt = 1; },
       {"-i", "lo"},
       "could not start the filter compilation watchdog: resource temporarily unavailable"},
      {"a filter libpcap refuses",
       [](RunTest& t) {
         // The status makes the call fail; the reason after "Setfilter failed: " is expected to
         // come from lastError.
         t.pcap.status["compile"] = -1;
         t.pcap.lastError = "syntax error";
       },
       {"-i", "lo", "-f", "udp port"},
       "Setfilter failed: syntax error"},
      {"no signals",
       [](RunTest& t) { t.signals.subscribeErr = result::Error::New("too many open files"); },
       {"-i", "lo"},
       "could not subscribe to signals: too many open files"},
      {"no relay thread",
       [](RunTest& t) { t.threads.failAt = 2; },
       {"-i", "lo"},
       "could not start the signal relay: resource temporarily unavailable"},
  };
  // All cases share the fixture, so whatever an arrange step changes is put back here first. A new
  // case that touches another field needs its reset in this block, or the cases after it fail for
  // the wrong reason.
  for (const auto& c : cases) {
    RunTest& t = *this;
    t.sink.text.clear();
    t.caps = {};
    // failAt picks a thread start by its number, 1 for the watchdog and 2 for the relay, so each
    // case needs a fresh FakeThreads.
    t.threads = {};
    t.env.output = 1;
    t.env.capsLoadError = {};
    ::chmod(t.self.path.c_str(), 0500);
    t.self.saved = 1000;
    t.pcap.createFails = t.pcap.dumpFopenFails = false;
    t.pcap.status.clear();
    t.signals.subscribeErr = {};
    if (c.arrange) c.arrange(t);
    EXPECT_EQ(run(c.args), kStatusFailed) << c.name;
    const auto msgs = messages();
    // Stops the test here on an empty log, because back() on an empty vector is undefined.
    ASSERT_FALSE(msgs.empty()) << c.name;
    EXPECT_EQ(msgs.back(), "FATAL " + c.fatal) << c.name;
    EXPECT_EQ(process.out, "") << c.name;
  }
  // These failures come back as a return value; Process::End is kept for the one that Run can't
  // return from.
  EXPECT_TRUE(ending.Ends().empty());
}

// A compilation that outlasts the limit: the watchdog logs the line and
// ends the process while the run's thread is still inside libpcap.
TEST_F(RunTest, FilterCompilationPastTheLimitEndsTheProcessFromTheWatchdog) {
  // A limit of zero lets the watchdog expire without the test waiting for real time.
  env.filterCompileLimit = std::chrono::seconds(0);
  pcap.dispatchResults = {-1};  // a run that went on would end at once
  pcap.Hold();
  // The fake End returns, so the compilation has to be let go here; otherwise the run's thread
  // would stay in compile and Run would never come back.
  ending.onEnd = [&] { pcap.LetGo(); };
  EXPECT_EQ(run({"-i", "lo", "-f", "udp"}), kStatusFailed);
  EXPECT_EQ(ending.Ends(), std::vector<int>{1});
  EXPECT_EQ(messages().back(), "FATAL Setfilter failed: filter not compiled within 0 s");
  // The compilation does finish once let go, yet the run must not go on to stream after the
  // watchdog has given up on it.
  EXPECT_EQ(pcap.count("dispatch"), 0);
}

// The stop path: the first signal is logged, the loop stops, the counts and
// "exiting" follow and the status is 0. A reader that goes away shows as a
// broken pipe; a capture that ends by itself needs no signal.
TEST_F(RunTest, StreamingStopsAtTheFirstSignalOrTheCapturesEnd) {
  const struct {
    const char* name;
    int sig;  // 0: none, the capture ends
    std::deque<int> dispatch;
    std::vector<std::string> tail;
  } cases[] = {
      {"interrupt", SIGINT, {}, {"INFO signal: interrupt"}},
      {"reader gone", SIGPIPE, {3}, {"INFO signal: broken pipe"}},
      {"capture ended", 0, {2, -1}, {}},
  };
  for (const auto& c : cases) {
    // Calls and log lines are compared per case, so the capture, signals, log and capabilities are
    // all new each time.
    HoldingApi api;
    api.dispatchResults = c.dispatch;
    api.counts.ps_recv = 5;
    api.counts.ps_drop = 1;
    sniffer::fake::FakeOpenerSystem op{api};
    fake::FakeSignals sigs;
    fake::MemorySink lines;
    logging::Logger lg{lines};
    config::fake::FakeProcess p;
    p.argv = {"-i", "lo", "-f", "udp"};
    caps::fake::FakeCapabilities held;
    // Starts with a permitted capability, so that the empty sets checked below prove a drop and
    // not just an untouched fake.
    held.sets = {caps::kCapture, 0, 0};
    RunEnv e = {p, store, op, self, held, {}, sigs, threads, ending, lg, 1, id};
    int status = -1;
    std::thread t([&] { status = bwdump::Run(e); });
    if (c.sig != 0) {
      // Waits for the dispatch call after the scripted ones, so the signal arrives while the loop
      // is running. With {3} that is the second call: the first delivers its result, the next one
      // waits.
      while (api.count("dispatch") < static_cast<int>(c.dispatch.size()) + 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sigs.Send(c.sig);
    }
    t.join();
    EXPECT_EQ(status, kStatusOk) << c.name;
    std::vector<std::string> want = {kStarting, "INFO [lo] Applying filter [7]: udp"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    want.push_back("INFO packets: 5 received, 1 dropped by the kernel, 0 dropped by the interface");
    want.push_back("INFO exiting");
    const auto msgs = lines.Messages();
    // The opener's own lines come first.
    ASSERT_GE(msgs.size(), want.size()) << c.name;
    // Compares only as many closing lines as are wanted: five when a signal is logged, four when
    // the capture ends by itself.
    EXPECT_EQ(std::vector<std::string>(msgs.end() - static_cast<long>(want.size()), msgs.end()),
              want)
        << c.name;
    EXPECT_TRUE(sigs.ignoredBrokenPipe && sigs.subscribed) << c.name;
    // Counted while e is still alive, so the close was made during the run and not by the
    // destruction of e.
    EXPECT_EQ(api.count("close"), 1) << c.name;
    EXPECT_EQ(held.sets, caps::Sets{}) << c.name;  // nothing streamed with a capability
    EXPECT_EQ(p.out, "") << c.name;
  }
}

TEST_F(RunTest, CountsThatCannotBeReadAreSaid) {
  // Unreadable counts change only the log line; the capture still ended as asked, so the status
  // stays kStatusOk.
  pcap.status["stats"] = -1;
  pcap.lastError = "stats gone";
  const int status = runStopped({"-i", "lo"}, [&] { signals.Send(SIGTERM); });
  EXPECT_EQ(status, kStatusOk);
  const auto msgs = messages();
  // Keeps the indexes below from wrapping around on a shorter log.
  ASSERT_GE(msgs.size(), 3u);
  EXPECT_EQ(msgs[msgs.size() - 3], "INFO signal: terminated");
  EXPECT_EQ(msgs[msgs.size() - 2], "INFO packets: counts not available: stats gone");
}

}  // namespace
}  // namespace bwdump
