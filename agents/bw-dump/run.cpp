#include "agents/bw-dump/run.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/nodestructor/nodestructor.hpp"
#include "core/quote/quote.hpp"
#include "core/sysio/sysio.hpp"

namespace bwdump {
namespace {

constexpr const char* kCopyright = "Copyright (c) 2026 Brindlewick, Inc. All rights reserved.";

constexpr const char* kTerms =
    "Copyright (c) 2026 Brindlewick, Inc. All rights reserved.\n"
    "Use of this program is governed by the current Brindlewick Terms of Service,\n"
    "which can be found at https://www.brindlewick.com/legal/terms\n";

class SystemThreads final : public Threads {
 public:
  int Start(task::Joinable& thread, std::function<void()> body) override {
    return thread.Start(std::move(body), task::kStack);
  }
};

// The exit_group system call itself, as a FATAL line of the logger ends the
// process: not _exit, which a sanitizer runtime may intercept to run exit
// work of its own.
class ExitGroupProcess final : public Process {
 public:
  void End(int status) override { ::syscall(SYS_exit_group, status); }
};

// Logs `text` as the run's one FATAL line; returns the status of a failed run.
int fatal(logging::Logger& log, std::string_view text) {
  if (log.Enabled(logging::LogLevel::Fatal)) log.Output(logging::LogLevel::Fatal, text, {});
  return kStatusFailed;
}

// The run's platform as the configuration sees it: every call passed on,
// and a request to end the process (after a print-only option) noted. The
// real platform never returns from it; a test's does, and the run then
// returns the status asked for.
class ExitNoting final : public config::Platform {
 public:
  explicit ExitNoting(config::Platform& platform) : platform_(platform) {}
  std::vector<std::string> args() override { return platform_.args(); }
  std::vector<std::string> environ() override { return platform_.environ(); }
  config::FileContent readFile(const std::string& path) override {
    return platform_.readFile(path);
  }
  void writeStdout(std::string_view text) override { platform_.writeStdout(text); }
  void exit(int status) override {
    exitStatus = status;
    platform_.exit(status);
  }

  std::optional<int> exitStatus;

 private:
  config::Platform& platform_;
};

// A step of the run: nothing when the run goes on, otherwise its status.
using Ending = std::optional<int>;

// Registers the options, has every source parsed and answers -license.
Ending configure(RunEnv& env, ExitNoting& platform, config::Config& c, Options& o) {
  RegisterOptions(c, o);
  if (result::Error err = c.Parse()) return fatal(env.log, err.message());
  if (platform.exitStatus) return *platform.exitStatus;
  // Parsing stops at the first argument that is not an option; anything
  // after it would be silently dropped, options included.
  if (!c.Args().empty()) {
    return fatal(env.log,
                 fmt::format("unexpected argument {}: bw-dump takes no positional arguments",
                             quote::Quote(c.Args().front())));
  }
  if (o.license) {
    platform.writeStdout(kTerms);
    platform.exit(kStatusOk);
    return kStatusOk;
  }
  return std::nullopt;
}

// Self-check, open, and every capability dropped for good: nothing is
// streamed with a capability held.
Ending openCapture(RunEnv& env, const Options& o) {
  if (result::Error err = client::checkSelf(env.self)) return fatal(env.log, err.message());
  // Sizes travel as signed 32-bit values: the low 32 bits of each.
  const auto bufferSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(o.B * 1048576u));
  const auto snaplen = static_cast<std::int32_t>(static_cast<std::uint32_t>(o.s));
  auto opened =
      sniffer::CustomPcapOpenLive(o.i, bufferSize, snaplen, false, 0, env.opener, env.log);
  env.capture = std::move(opened.value);
  // The capture capabilities were needed for the open only.
  if (result::Error err = caps::DropForGood(env.caps))
    return fatal(env.log, "dropping capabilities failed: " + err.message());
  if (opened.err) {
    return fatal(env.log,
                 fmt::format("CustomPcapOpenLive({}) failed: {}", o.i, opened.err.message()));
  }
  return std::nullopt;
}

// Installs the filter of `o` while a watchdog waits up to the limit. Past
// it, the watchdog logs the FATAL line and ends the process: the run's
// thread is still inside libpcap. When the watchdog can't be started, the
// filter is not compiled.
Ending installFilterInTime(RunEnv& env, Options& o) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool expired = false;
  task::Joinable watchdog;
  const int started = env.threads.Start(watchdog, [&] {
    std::unique_lock<std::mutex> lock(mu);
    if (cv.wait_for(lock, env.filterCompileLimit, [&] { return done; })) return;
    expired = true;
    fatal(env.log, fmt::format("Setfilter failed: filter not compiled within {} s",
                               env.filterCompileLimit.count()));
    env.process.End(kStatusFailed);
  });
  if (started != 0) {
    return fatal(env.log, std::string("could not start the filter compilation watchdog: ") +
                              sysio::Reason(started));
  }
  auto installed = installFilter(*env.capture, o.f);
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  cv.notify_one();
  watchdog.Join();
  if (expired) return kStatusFailed;
  if (installed.err) return fatal(env.log, "Setfilter failed: " + installed.err.message());
  env.log.Printf("[%s] Applying filter [%d]: %s", o.i, installed.value, o.f);
  return std::nullopt;
}

// Waits for the first signal, logs it and asks the capture loop to stop.
void relaySignal(RunEnv& env) {
  const int sig = env.signals.Wait();
  if (sig != 0) env.log.Printf("signal: %s", signals::Description(sig));
  env.capture->BreakLoop();
}

// Streams until the first signal or the capture's end, then reports the
// counts and releases the capture.
int stream(RunEnv& env, pcap_dumper_t* writer) {
  if (auto err = env.signals.Subscribe())
    return fatal(env.log, "could not subscribe to signals: " + err.message());
  task::Joinable relay;
  if (const int rc = env.threads.Start(relay, [&env] { relaySignal(env); }); rc != 0)
    return fatal(env.log, std::string("could not start the signal relay: ") + sysio::Reason(rc));

  bwpcap::Pcap& handle = *env.capture;
  handle.Dump(writer);

  // A capture with holes must be told from a complete one.
  if (auto counts = handle.Stats(); !counts.err) {
    env.log.Printf("packets: %d received, %d dropped by the kernel, %d dropped by the interface",
                   counts.value.received, counts.value.dropped, counts.value.ifdropped);
  } else {
    env.log.Printf("packets: counts not available: %s", counts.err.message());
  }
  env.log.Println("exiting");
  handle.Close();
  // A capture that ended without a signal still has the relay waiting.
  env.signals.Release();
  relay.Join();
  return kStatusOk;
}

// The savefile on the output descriptor, the filter, then the stream.
int capture(RunEnv& env, Options& o) {
  // A reader that is already gone must give a "FATAL" line rather than a
  // silent death when the savefile header is written; from the
  // subscription on, a broken pipe is relayed like any signal.
  env.signals.IgnoreBrokenPipe();
  auto writer = env.capture->DumpFopen(env.output);
  if (writer.err) return fatal(env.log, "DumpFopen failed: " + writer.err.message());
  if (Ending end = installFilterInTime(env, o)) return *end;
  return stream(env, writer.value);
}

}  // namespace

Threads& RealThreads() {
  static nodestructor::NoDestructor<SystemThreads> threads;
  return *threads;
}

Process& RealProcess() {
  static nodestructor::NoDestructor<ExitGroupProcess> process;
  return *process;
}

int Run(RunEnv& env) {
  env.log.SetLevel(logging::LogLevel::Info);
  env.log.SetPrefix("[bw-dump] ");
  // Load kept only the permitted set; settings are never read with more.
  if (env.capsLoadError)
    return fatal(env.log, "dropping capabilities failed: " + env.capsLoadError.message());
  ExitNoting platform(env.platform);
  config::Config c(platform, env.store);
  Describe(c, env.id);
  Options o;
  if (Ending end = configure(env, platform, c, o)) return *end;
  env.log.Printf(std::string("bw-dump version %s starting. Build %s. ") + kCopyright,
                 c.Version.String(), c.BuildVersion);
  if (Ending end = openCapture(env, o)) return *end;
  return capture(env, o);
}

}  // namespace bwdump
