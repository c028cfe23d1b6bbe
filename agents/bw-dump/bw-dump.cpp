#include "agents/bw-dump/bw-dump.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "agents/bw-dump/build_info.hpp"
#include "agents/bw-dump/client/client.hpp"
#include "agents/bw-dump/signals.hpp"
#include "agents/bw-dump/stdfds.hpp"
#include "agents/proto/tcp/sniffer/sniffer.hpp"
#include "aws/ssm.hpp"
#include "core/nodestructor/nodestructor.hpp"
#include "core/quote/quote.hpp"
#include "core/sysio/sysio.hpp"
#include "core/task/task.hpp"
#include "log/log.hpp"

namespace bwdump {
namespace {

constexpr const char* kSynopsis =
    "Brindlewick's Pcap Helper.\n"
    "See --license for the terms governing your usage of this program.";

constexpr const char* kCopyright = "Copyright (c) 2026 Brindlewick, Inc. All rights reserved.";

constexpr const char* kTerms =
    "Copyright (c) 2026 Brindlewick, Inc. All rights reserved.\n"
    "Use of this program is governed by the current Brindlewick Terms of Service,\n"
    "which can be found at https://www.brindlewick.com/legal/terms\n";

void WriteStdout(std::string_view text) { (void)sysio::WriteAll(STDOUT_FILENO, text); }

// The capture handle of the run. Never destroyed: the relay task may still
// use it while the process ends.
bwpcap::Pcap* g_handle = nullptr;

// Waits for the first signal, logs it and asks the capture loop of the run's
// handle to stop. The handle is never destroyed, so the stop request is safe
// whenever it comes, also after the capture was released.
void relaySignal() {
  struct StopOnExit {
    ~StopOnExit() { g_handle->BreakLoop(); }
  } stop;
  const int sig = signals::Wait();
  logging::Printf("signal: %s", signals::Description(sig));
}

// Compiling a filter is libpcap's work and can take practically forever on
// a huge expression (thousands of alternatives keep its optimiser busy for
// many minutes). Set-up must end, so a compilation that outlasts this limit
// is a failure like any other.
constexpr std::chrono::seconds kFilterCompileLimit{60};

// Runs `fn` and returns its result; if it hasn't returned within `limit`,
// logs `fatal` as one FATAL line and ends the process with status 1. When the
// watchdog thread can't be started, `fn` doesn't run: the line is
// `startFatal` and the system's reason, and the status 1.
template <typename F>
auto withDeadline(std::chrono::seconds limit, const std::string& fatal, const char* startFatal,
                  F fn) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  task::Joinable watchdog;
  const int started = watchdog.Start(
      [&] {
        std::unique_lock<std::mutex> lock(mu);
        if (!cv.wait_for(lock, limit, [&] { return done; })) logging::Fatalln(fatal);
      },
      task::kStack);
  if (started != 0) logging::Fatalf("%s: %s", startFatal, sysio::Reason(started));
  auto result = fn();
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  cv.notify_one();
  watchdog.Join();
  return result;
}

}  // namespace

void Describe(config::Config& c) {
  c.Name = "bw-dump";
  c.Synopsis = kSynopsis;
  c.EnvPrefix = "BW";
}

config::Config& configRecord() {
  static auto* c = [] {
    // The program hands the configuration its Parameter Store.
    static nodestructor::NoDestructor<config::Config> cfg(config::realPlatform(),
                                                           aws::RealParameterStore());
    Describe(*cfg);
    return &*cfg;
  }();
  return *c;
}

Options& options() {
  static nodestructor::NoDestructor<Options> o;
  return *o;
}

void StampVersion() {
  config::Config& c = configRecord();
  c.Version = kVersion;
  c.BuildVersion = kBuildDescription;
}

void RegisterOptions(config::Config& c, Options& o) {
  c.Init();
  c.Hide({"license", "q", "p", "n"});
  c.Bool(&o.license, "license", false, "Print the usage terms of this program");
  c.Uint64(&o.B, "B", 2, "Capture buffer size, in MiB");
  c.Uint64(&o.s, "s", 65552, "Capture snapshot length, in bytes");
  c.String(&o.i, "i", "", "Network interface name");
  c.String(&o.f, "f", "", "Packet filter in libpcap filter syntax");
  c.String(&o.w, "w", "", "Name of file to save");
  c.Bool(&o.q, "q", true, "(no effect) Be quiet");
  c.Bool(&o.p, "p", true, "(no effect) Don't capture in promiscuous mode");
  c.Bool(&o.n, "n", true, "(no effect) Use pcapng format");
}

void configInit() {
  config::Config& c = configRecord();
  Options& o = options();
  RegisterOptions(c, o);
  if (result::Error err = c.Parse()) logging::Fatal(err);
  // Parsing stops at the first argument that is not an option; anything
  // after it would be silently dropped, options included.
  if (!c.Args().empty()) {
    logging::Fatal(fmt::format("unexpected argument {}: bw-dump takes no positional arguments",
                               quote::Quote(c.Args().front())));
  }
  if (o.license) {
    WriteStdout(kTerms);
    ::_exit(0);
  }
}

bool rewriteIpProtoTcp(std::string& filter) {
  static constexpr std::string_view kFrom = "ip proto \\tcp";
  const auto pos = filter.find(kFrom);
  if (pos == std::string::npos) return false;
  filter.replace(pos, kFrom.size(), "tcp");
  return true;
}

result::Result<std::uint32_t> installFilter(bwpcap::Pcap& handle, std::string& filter) {
  auto installed = handle.Setfilter(filter);
  if (installed.err && installed.err.message().find("unknown ip proto") != std::string::npos &&
      rewriteIpProtoTcp(filter)) {
    installed = handle.Setfilter(filter);
  }
  return installed;
}

void captureRun() {
  Options& o = options();
  if (result::Error err = client::checkSelf()) logging::Fatalln(err);

  // Sizes travel as signed 32-bit values: the low 32 bits of each.
  const auto bufferSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(o.B * 1048576u));
  const auto snaplen = static_cast<std::int32_t>(static_cast<std::uint32_t>(o.s));
  auto opened = sniffer::CustomPcapOpenLive(o.i, bufferSize, snaplen, false, 0);
  // The capture capabilities were needed for the open only.
  dropCapabilities();
  if (opened.err) logging::Fatalf("CustomPcapOpenLive(%s) failed: %s", o.i, opened.err.message());
  // Owned by the main flow until Close; the object itself stays for the
  // relay task, which may still hold it when main returns.
  bwpcap::Pcap* handle = g_handle = opened.value.release();

  // A reader that is already gone must give a "FATAL" line rather than a
  // silent death when the savefile header is written; from the
  // subscription below on, a broken pipe is relayed like any signal.
  ::signal(SIGPIPE, SIG_IGN);
  // A standard output that was closed at start is no file, though it is
  // /dev/null by now: the stream must not vanish there unnoticed.
  auto writer = handle->DumpFopen(stdoutClosedAtStart() ? -1 : STDOUT_FILENO);
  if (writer.err) logging::Fatalf("DumpFopen failed: %s", writer.err.message());

  auto installed = withDeadline(
      kFilterCompileLimit,
      fmt::format("Setfilter failed: filter not compiled within {} s", kFilterCompileLimit.count()),
      "could not start the filter compilation watchdog",
      [&] { return installFilter(*handle, o.f); });
  if (installed.err) logging::Fatalf("Setfilter failed: %s", installed.err.message());
  logging::Printf("[%s] Applying filter [%d]: %s", o.i, installed.value, o.f);

  if (auto err = signals::Subscribe())
    logging::Fatalf("could not subscribe to signals: %s", err.message());
  if (const int rc = task::Detach(relaySignal, task::kStack); rc != 0)
    logging::Fatalf("could not start the signal relay: %s", sysio::Reason(rc));

  handle->Dump(writer.value);

  // A capture with holes must be told from a complete one.
  if (auto counts = handle->Stats(); !counts.err) {
    logging::Printf("packets: %d received, %d dropped by the kernel, %d dropped by the interface",
                    counts.value.received, counts.value.dropped, counts.value.ifdropped);
  } else {
    logging::Printf("packets: counts not available: %s", counts.err.message());
  }
  logging::Println("exiting");
  handle->Close();
}

void dropCapabilities(caps::Capabilities& caps) {
  if (result::Error err = caps::DropForGood(caps))
    logging::Fatalf("dropping capabilities failed: %s", err.message());
}

int Main(int argc, char** argv) {
  config::UseArgs(argc, argv);
  logging::SetLevel(logging::LogLevel::Info);
  logging::SetPrefix("[bw-dump] ");
  // Load kept only the permitted set; settings are never read with more.
  if (result::Error err = caps::LoadError())
    logging::Fatalf("dropping capabilities failed: %s", err.message());
  configInit();
  const config::Config& c = configRecord();
  logging::Printf(std::string("bw-dump version %s starting. Build %s. ") + kCopyright,
                  c.Version.String(), c.BuildVersion);
  captureRun();
  return 0;
}

}  // namespace bwdump
