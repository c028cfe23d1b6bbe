// The process interfaces the configuration library uses, as replaceable
// functions so tests can supply their own argument list, environment, files,
// standard output and process exit.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.hpp"

namespace config {

// One file read whole. `openErr` is set when the file could not be opened
// ("open PATH: reason"); `readOk` is false when it opened but reading failed.
struct FileContent {
  result::Error openErr;
  bool readOk = false;
  std::string data;
};

struct Platform {
  // The process's arguments after the program name.
  std::function<std::vector<std::string>()> args;
  // The process environment as "NAME=value" entries, in environment order.
  std::function<std::vector<std::string>()> environ;
  // Opens and reads one file.
  std::function<FileContent(const std::string& path)> readFile;
  // Writes all of `text` to standard output.
  std::function<void(std::string_view text)> writeStdout;
  // Ends the process with `status`. A replacement may return; Parse then
  // returns success at once.
  std::function<void(int status)> exit;
};

// The process-wide interfaces, by default the real ones: arguments from
// /proc/self/cmdline (or from UseArgs), `environ`, open/read, write(2) on
// descriptor 1, and exit after flushing the C streams, without running exit
// handlers or destructors.
Platform& platform();

// Makes the default argument source return argv[1..argc-1].
void UseArgs(int argc, const char* const* argv);

// The default implementations, for tests that replace one and restore it.
Platform defaultPlatform();

}  // namespace config
