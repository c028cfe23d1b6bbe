// The process that runs a credential_process command: it leads the
// command's process group, clears what the command must not inherit (the
// capture capabilities, the signal mask and handlers) and hands the
// command's wait status back through a pipe.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/result/result.hpp"

namespace aws {

// How long a command may run and how much it may print.
struct ProcessLimits {
  std::chrono::milliseconds timeout{60000};
  std::size_t maxOutputBytes = 64u << 10;
};

// The path of `program`: itself when it holds a "/", else the first
// executable regular file of that name in the folders of `path` (a PATH
// value; "/usr/local/bin:/usr/bin:/bin" when empty; an empty entry is the
// current folder).
std::optional<std::string> FindProgram(const std::string& program, const std::string& path);

// What a command that ran to its end left.
struct Finished {
  int status = 0;   // its wait status
  std::string out;  // all of standard output
  std::string err;  // the start of standard error
};

// Runs `file` with `words` as its arguments in a process group of its own
// with standard input on /dev/null, no ambient or inheritable capabilities,
// the signal mask cleared and the process environment, and waits for it.
// The group is killed when the time-out passes or the output grows past the
// cap. `shown` names the program in the errors, which have no
// "credential_process: " in front.
result::Result<Finished> RunSupervised(const std::string& file, std::vector<std::string>& words,
                                       const std::string& shown, const ProcessLimits& limits);

}  // namespace aws
