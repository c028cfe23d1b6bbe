// The bw-dump command: its identity, its option table and the filter
// installation of the capture run (the run itself is in run.hpp).
#pragma once

#include <cstdint>
#include <string>

#include "agents/proto/pcap/pcap.hpp"
#include "config/config.hpp"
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

// The version texts a run shows: "-version" prints `version`,
// "-build-version" prints `build`.
struct Identity {
  std::string version;
  std::string build;
};

// The program's identity, stamped at load (StampVersion); never destroyed.
Identity& identity();

// Load-time step of the driver: stores the version and the build
// description into identity().
void StampVersion();

// Gives `c` the program's identity: name, synopsis, environment prefix, and
// the version texts of `id`.
void Describe(config::Config& c, const Identity& id);

// Registers the program's options on `c`, their values stored in `o`, and
// hides those left out of the usage listings.
void RegisterOptions(config::Config& c, Options& o);

// The filter expression after the one rewrite the run allows: the first
// "ip proto \tcp" (a real backslash) becomes "tcp". Returns false when the
// expression holds no such text.
bool rewriteIpProtoTcp(std::string& filter);

// Installs `filter` on `handle`; when libpcap answers "unknown ip proto" and
// the expression holds "ip proto \tcp", rewrites it once (storing the
// result in `filter`) and tries again. Returns the instruction count.
result::Result<std::uint32_t> installFilter(bwpcap::Pcap& handle, std::string& filter);

}  // namespace bwdump
