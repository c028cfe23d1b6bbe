// System I/O helpers: writing a whole buffer, reading a whole file, and the
// texts of system errors.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "core/result/result.hpp"

namespace sysio {

// strerror's text for `err` with its first letter made small
// ("no such file or directory"), as every system error of the program reads.
std::string Reason(int err);

// "CALL PATH: reason" ("open /etc/x: permission denied"); an empty path
// still has its space ("open : no such file or directory").
result::Error SysError(std::string_view call, std::string_view path, int err);

// "CALL: reason" ("gethostname: file name too long"), for a call without a path.
result::Error SysError(std::string_view call, int err);

// Writes all of `data` to `fd`, resuming after EINTR and partial writes.
// Fails with "write: reason" at the first other error.
result::Error WriteAll(int fd, std::string_view data);

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// How reading a file ended.
enum class ReadStatus { kOk, kOpenFailed, kReadFailed, kTooLarge };

// A file read whole. `data` is empty unless `status` is kOk; `err` is set
// otherwise: "open PATH: reason", "read PATH: reason" or "read PATH: more
// than LIMIT bytes".
struct FileData {
  ReadStatus status = ReadStatus::kOk;
  result::Error err;
  std::string data;
};

// Reads `fd` from where it stands to its end into `out` (replacing it),
// which never holds more than `limit` bytes: a byte beyond the limit stops
// the reading with kTooLarge. `sizeHint` (0 when unknown) reserves room.
// On failure `out` is empty and errno tells why a read failed.
ReadStatus ReadAll(int fd, std::string& out, std::size_t limit = kNoLimit,
                   std::size_t sizeHint = 0);

// Opens (O_CLOEXEC, again after EINTR) and reads `path` to its end, keeping
// at most `limit` bytes. A regular file already larger than the limit is not
// read at all; pipes and character devices are read like any stream.
FileData ReadFile(const std::string& path, std::size_t limit = kNoLimit);

}  // namespace sysio
