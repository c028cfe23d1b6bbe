// The process interfaces the configuration library uses, behind one
// interface so tests can supply their own argument list, environment, files,
// standard output and process exit.
#pragma once

#include <cstddef>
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

// What the configuration library asks of the process; abstract so tests can
// supply their own argument list, environment, files, standard output and
// process exit.
class Platform {
 public:
  virtual ~Platform() = default;
  // The process's arguments after the program name.
  virtual std::vector<std::string> args() = 0;
  // The process environment as "NAME=value" entries, in environment order.
  virtual std::vector<std::string> environ() = 0;
  // Opens and reads one file (for the real process ReadFileBounded with
  // kMaxConfigFileBytes).
  virtual FileContent readFile(const std::string& path) = 0;
  // Writes all of `text` to standard output.
  virtual void writeStdout(std::string_view text) = 0;
  // Ends the process with `status`. A replacement may return; Parse then
  // returns success at once.
  virtual void exit(int status) = 0;
};

// The real process: arguments from /proc/self/cmdline (or from UseArgs),
// `environ`, open/read, write(2) on descriptor 1, and exit after flushing
// the C streams, without running exit handlers or destructors. Never
// destroyed.
Platform& RealPlatform();

// Makes the real argument source return argv[1..argc-1].
void UseArgs(int argc, const char* const* argv);

}  // namespace config
