// The I/O counters of a process, read from "/proc/<pid>/io".
#pragma once

#include <cstdint>
#include <string>

#include "agents/sys/ps/bufreader.hpp"
#include "core/result/result.hpp"

namespace ps {

// Seven counters; a key absent from the file leaves its counter 0.
struct ioStats {
  std::uint64_t Rchar = 0;                // "rchar"
  std::uint64_t Wchar = 0;                // "wchar"
  std::uint64_t Syscr = 0;                // "syscr"
  std::uint64_t Syscw = 0;                // "syscw"
  std::uint64_t ReadBytes = 0;            // "read_bytes"
  std::uint64_t WriteBytes = 0;           // "write_bytes"
  std::uint64_t CancelledWriteBytes = 0;  // "cancelled_write_bytes"

  friend bool operator==(const ioStats&, const ioStats&) = default;
};

// Reads the counters of process `pid`. `reader` is pointed at the opened
// file and keeps its buffer, so one reader serves repeated reads. Fails with
// the open's error or parseIOstats's error; the value is then all zeros.
result::Result<ioStats> ReadIOStats(std::int64_t pid, BufferedReader& reader);

// ReadIOStats on any file; the error of a failed open names the path.
result::Result<ioStats> readIOStatsFile(const std::string& path, BufferedReader& reader);

// Parses "key: value" lines until the reader fails (a last line without a
// newline is not parsed). A value that is not an unsigned 64-bit decimal
// fails the whole parse with the number parser's error; no line in the
// form gives "failed to parse any IO counters".
result::Result<ioStats> parseIOstats(BufferedReader& reader);

}  // namespace ps
