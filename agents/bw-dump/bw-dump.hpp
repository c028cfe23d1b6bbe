// The bw-dump command: its option table, the program entry and the capture
// run that streams packets to standard output until the first signal.
#pragma once

#include <cstdint>
#include <string>

#include "agents/proto/pcap/pcap.hpp"
#include "config/config.hpp"
#include "core/caps/caps.hpp"
#include "core/result/result.hpp"

namespace bwdump {

inline constexpr const char* kVersion = "1.8.412";

// The program's option values; written by the configuration library while
// it parses, read by the capture run afterwards.
struct Options {
  bool license = false;
  std::uint64_t B = 2;
  std::uint64_t s = 65552;
  std::string i;
  std::string f;
  std::string w;
  bool q = true;
  bool p = true;
  bool n = true;
};

// The one configuration record and the option values, from load to exit.
config::Config& configRecord();
Options& options();

// Gives `c` the program's identity: name, synopsis, environment prefix.
void Describe(config::Config& c);

// Registers the program's options on `c`, their values stored in `o`, and
// hides those left out of the usage listings.
void RegisterOptions(config::Config& c, Options& o);

// Load-time step of the driver: stores the version and the build
// description into the configuration record.
void StampVersion();

// Registers the options, has every source parsed and answers -license.
// Returns only when the program is to go on; otherwise ends the process.
void configInit();

// The capture run: self-check, open, savefile, filter, signals, stream.
// Ends the process with status 1 on any failure before streaming.
void captureRun();

// The filter expression after the one rewrite the run allows: the first
// "ip proto \tcp" (a real backslash) becomes "tcp". Returns false when the
// expression holds no such text.
bool rewriteIpProtoTcp(std::string& filter);

// Installs `filter` on `handle`; when libpcap answers "unknown ip proto" and
// the expression holds "ip proto \tcp", rewrites it once (storing the
// result in `filter`) and tries again. Returns the instruction count.
result::Result<std::uint32_t> installFilter(bwpcap::Pcap& handle, std::string& filter);

// Drops every capability of every thread of the process for good
// (caps::DropForGood); ends the process with one FATAL line when that fails:
// nothing is streamed with a capability held.
void dropCapabilities(caps::Capabilities& caps);

// The process entry.
int Main(int argc, char** argv);

}  // namespace bwdump
