// The capture run as a call: configuration, self-check, open, savefile,
// filter, signals, stream. Every edge of the platform it touches comes in
// through RunEnv, so the whole run, its failures and its stop work in a test
// process without privileges. Only the program's main turns the returned
// status into the end of the process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "agents/bw-dump/bw-dump.hpp"
#include "agents/bw-dump/client/client.hpp"
#include "agents/bw-dump/signals.hpp"
#include "agents/proto/pcap/pcap.hpp"
#include "agents/proto/tcp/sniffer/sniffer.hpp"
#include "config/awsps.hpp"
#include "config/platform.hpp"
#include "core/caps/caps.hpp"
#include "core/result/result.hpp"
#include "core/task/task.hpp"
#include "log/log.hpp"

namespace bwdump {

// The statuses of a run: it ended as asked (a print-only option, or a
// capture stopped), or it failed and logged one FATAL line.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusFailed = 1;

// Starts the run's helper threads (the filter compilation watchdog and the
// signal relay); tests make a start fail.
class Threads {
 public:
  virtual ~Threads() = default;
  // As task::Joinable::Start with task::kStack: 0, or the error number of
  // the failed start.
  virtual int Start(task::Joinable& thread, std::function<void()> body) = 0;
};

// The real threads. Never destroyed.
Threads& RealThreads();

// Ends the process at once with `status`, nothing flushed, released or run
// on the way: no exit handlers, no destructors.
class Process {
 public:
  virtual ~Process() = default;
  // For a failure the run cannot return from: a filter compilation that
  // outlasts its limit holds the run's thread inside libpcap. A test's
  // replacement returns.
  virtual void End(int status) = 0;
};

// The real process (the exit_group system call). Never destroyed.
Process& RealProcess();

// Compiling a filter is libpcap's work and can take practically forever on
// a huge expression (thousands of alternatives keep its optimiser busy for
// many minutes). Set-up must end, so a compilation that outlasts this limit
// is a failure like any other.
inline constexpr std::chrono::seconds kFilterCompileLimit{60};

// Everything a run uses of the platform. All references must outlive Run.
struct RunEnv {
  // Arguments, environment, configuration files, standard output for the
  // print-only options and their exit.
  config::Platform& platform;
  // Where "parameter-store-prefix" reads from.
  config::ParameterStore& store;
  // The live-capture opener: libpcap, namespace hook, thread capabilities.
  sniffer::OpenerSystem& opener;
  // The self-check's user ids and executable file.
  client::SelfCheckSystem& self;
  // The process's capabilities, dropped for good after the open.
  caps::Capabilities& caps;
  // The failure of the load-time capability step (none when it worked).
  result::Error capsLoadError;
  signals::Source& signals;
  Threads& threads;
  Process& process;
  // Every line of the run; Run sets its level and prefix.
  logging::Logger& log;
  // The descriptor the savefile stream goes to; -1 for "no file" (standard
  // output closed when the program started).
  int output;
  // The program's version texts.
  const Identity& id;
  std::chrono::seconds filterCompileLimit = kFilterCompileLimit;
  // The capture handle once opened. Left here, never released by the run:
  // a failed run ends the process with the capture as it is.
  std::unique_ptr<bwpcap::Pcap> capture{};
};

// Runs the program once and returns its status: kStatusOk after a
// print-only option or a capture stopped by a signal or its end;
// kStatusFailed after logging one FATAL line. With the real platform a
// print-only option ends the process itself (config::Platform::exit).
int Run(RunEnv& env);

}  // namespace bwdump
