// credential_process: credentials printed as JSON by a command the profile
// names, run without a shell.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "aws/credentials/process_supervisor.hpp"
#include "aws/credentials/secrets.hpp"
#include "aws/ssm/sigv4.hpp"
#include "core/result/result.hpp"

namespace aws {

// The words of a credential_process command line, split as a POSIX shell
// splits words but with nothing expanded: blanks separate words; '...'
// keeps everything literally; "..." keeps everything but a backslash before
// \ " $ ` or a line break; a backslash outside quotes keeps the next
// character. Fails on an unterminated quote or an empty command.
result::Result<std::vector<std::string>> SplitCommandLine(std::string_view line);

// The credentials of the process's standard output: a JSON object with
// "Version": 1, "AccessKeyId", "SecretAccessKey" and optionally
// "SessionToken" and "Expiration" (ISO 8601). Errors never quote the output.
result::Result<Credentials> ParseProcessOutput(std::string_view out);

// Splits and runs `command` in a process group of its own with standard
// input on /dev/null, no ambient or inheritable capabilities, the signal
// mask cleared and the process environment, then parses its output. A
// program name without "/" is looked up in `path` (a PATH value). The group
// is killed when the time-out passes or the output grows past the cap. Fails
// on any of those, on a non-zero exit (quoting the start of its standard
// error, clipped and with `secrets` hidden) and on bad output.
result::Result<Credentials> RunCredentialProcess(const std::string& command,
                                                 const std::string& path, const Secrets& secrets,
                                                 const ProcessLimits& limits = {});

}  // namespace aws
