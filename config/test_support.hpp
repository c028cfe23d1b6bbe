// Test helpers for the configuration library: a fake process (arguments,
// environment, standard output, exit) and a record set up like the bw-dump
// program's.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/config.hpp"

namespace config::testing {

// A process in memory: arguments and environment set by the test, files
// read for real, standard output kept, exits recorded (and returning).
// Resets the process-wide switches when made and when gone.
class FakeProcess final : public Platform {
 public:
  FakeProcess() { resetSwitches(); }
  ~FakeProcess() override { resetSwitches(); }
  FakeProcess(const FakeProcess&) = delete;
  FakeProcess& operator=(const FakeProcess&) = delete;

  std::vector<std::string> args() override { return argv; }
  std::vector<std::string> environ() override { return env; }
  FileContent readFile(const std::string& path) override {
    ++reads[path];
    return ReadFileBounded(path, kMaxConfigFileBytes);
  }
  void writeStdout(std::string_view text) override { out.append(text); }
  void exit(int status) override { exits.push_back(status); }

  static void resetSwitches() { showVersion = showBuildVersion = showHelp = showHelpJSON = false; }

  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string out;
  std::vector<int> exits;
  // How often each path was read.
  std::map<std::string, int> reads;
};

// The option values of a program set up like bw-dump.
struct ProgramOptions {
  bool license = false;
  std::uint64_t B = 0;
  std::uint64_t s = 0;
  std::string i, f, w;
  bool q = false, p = false, n = false;
};

// Fills `c` as the bw-dump program does before parsing.
inline void setUpProgram(Config& c, ProgramOptions& o) {
  c.Name = "bw-dump";
  c.Synopsis = "Brindlewick's Pcap Helper.\nSee --license for the terms governing your usage of this program.";
  c.EnvPrefix = "BW";
  c.Version = "1.8.412";
  c.BuildVersion = "# Built Mon, 01 Jan 2024 00:00:00 +0000 with g++ 12 linux/amd64 (static) at 0123";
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

}  // namespace config::testing
