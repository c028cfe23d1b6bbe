/*
 * Connects the configuration library to the running process. RealPlatform hands out one shared
 * object whose methods forward to the helpers here. Arguments come from UseArgs if it has been
 * called and from /proc/self/cmdline otherwise, so UseArgs has to run before they are asked for.
 * File reads go through ReadFileBounded, which turns the low-level read status into a FileContent.
 */
#include "config/platform.hpp"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "core/nodestructor/nodestructor.hpp"
#include "core/sysio/sysio.hpp"

extern char** environ;

namespace config {

namespace {

// The arguments handed over by UseArgs; absent until then.
std::vector<std::string>* handedArgs = nullptr;

std::vector<std::string> processArgs() {
  // An empty handed list still counts, so a program started without arguments does not fall back
  // to /proc.
  if (handedArgs != nullptr) return *handedArgs;
  std::vector<std::string> args;
  sysio::FileData cmdline = sysio::ReadFile("/proc/self/cmdline");
  if (cmdline.status != sysio::ReadStatus::kOk) return args;
  const std::string& data = cmdline.data;
  // NUL-terminated arguments; the first is the program name.
  std::size_t start = 0;
  bool first = true;
  // The bytes prog NUL -n NUL 5 NUL give -n and 5; two NULs in a row keep an empty argument.
  while (start < data.size()) {
    std::size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    if (!first) args.emplace_back(data, start, end - start);
    first = false;
    start = end + 1;
  }
  return args;
}

std::vector<std::string> processEnviron() {
  std::vector<std::string> entries;
  // The array itself can be null, for example after clearenv.
  for (char** e = ::environ; e != nullptr && *e != nullptr; e++) entries.emplace_back(*e);
  return entries;
}

void writeAll(std::string_view text) {
  // Standard output that cannot take the text has no one to tell.
  (void)sysio::WriteAll(1, text);
}

void exitProcess(int status) {
  // _exit leaves C stream buffers unwritten, so buffered output would be lost without this flush.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

FileContent ReadFileBounded(const std::string& path, std::size_t limit) {
  sysio::FileData file = sysio::ReadFile(path, limit);
  FileContent content;
  switch (file.status) {
    case sysio::ReadStatus::kOk:
      content.readOk = true;
      content.data = std::move(file.data);
      break;
    case sysio::ReadStatus::kOpenFailed: content.openErr = std::move(file.err); break;
    case sysio::ReadStatus::kTooLarge: content.tooLarge = true; break;
    // Leaves readOk false and openErr unset, which is how a caller tells a failed read from a
    // failed open.
    case sysio::ReadStatus::kReadFailed: break;
  }
  return content;
}

namespace {

class ProcessPlatform final : public Platform {
 public:
  std::vector<std::string> args() override { return processArgs(); }
  std::vector<std::string> environ() override { return processEnviron(); }
  FileContent readFile(const std::string& path) override {
    return ReadFileBounded(path, kMaxConfigFileBytes);
  }
  void writeStdout(std::string_view text) override { writeAll(text); }
  void exit(int status) override { exitProcess(status); }
};

}  // namespace

Platform& RealPlatform() {
  static nodestructor::NoDestructor<ProcessPlatform> p;
  return *p;
}

void UseArgs(int argc, const char* const* argv) {
  auto* args = new std::vector<std::string>();
  for (int i = 1; i < argc; i++) args->emplace_back(argv[i]);
  // The strings are already copied, so argv need not outlive the call. On the first call the old
  // pointer is null, which delete accepts.
  delete std::exchange(handedArgs, args);
}

}  // namespace config
