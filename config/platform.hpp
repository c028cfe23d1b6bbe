// The process interfaces the configuration library uses, as replaceable
// functions so tests can supply their own argument list, environment, files,
// standard output and process exit.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.hpp"

namespace config {

// The most a configuration file may hold. No real configuration comes near
// it; it keeps an endless file (/dev/zero, a stuck pipe) from taking all the
// memory of the host.
inline constexpr std::size_t kMaxConfigFileBytes = std::size_t{64} << 20;

// One file read whole. `openErr` is set when the file could not be opened
// ("open PATH: reason"); `readOk` is false when it opened but reading failed;
// `tooLarge` is set (with `readOk` false and no data) when it held more than
// the limit.
struct FileContent {
  result::Error openErr;
  bool readOk = false;
  bool tooLarge = false;
  std::string data;
};

// Opens and reads `path` to its end, keeping at most `limit` bytes: it reads
// at most limit + 1 bytes and never holds a buffer larger than that. A
// regular file whose size already exceeds the limit is not read at all.
// Pipes and character devices are read like any stream.
FileContent ReadFileBounded(const std::string& path, std::size_t limit);

struct Platform {
  // The process's arguments after the program name.
  std::function<std::vector<std::string>()> args;
  // The process environment as "NAME=value" entries, in environment order.
  std::function<std::vector<std::string>()> environ;
  // Opens and reads one file (by default ReadFileBounded with
  // kMaxConfigFileBytes).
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
