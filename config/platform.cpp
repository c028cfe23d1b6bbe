#include "config/platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

extern char** environ;

namespace config {

namespace {

// The arguments handed over by UseArgs; absent until then.
std::vector<std::string>* handedArgs = nullptr;

// Owns one open descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string systemReason(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may not be `buf`.
  std::string reason = strerror_r(err, buf, sizeof buf);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

// Reads all of `fd`; false on a read error.
bool readAll(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::vector<std::string> processArgs() {
  if (handedArgs != nullptr) return *handedArgs;
  std::vector<std::string> args;
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  Fd owner(fd);
  std::string data;
  if (!readAll(fd, data)) return args;
  // NUL-terminated arguments; the first is the program name.
  std::size_t start = 0;
  bool first = true;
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
  for (char** e = ::environ; e != nullptr && *e != nullptr; e++) entries.emplace_back(*e);
  return entries;
}

enum class ReadOutcome { kOk, kError, kTooLarge };

// Reads `fd` to its end into `out`, which never holds more than `limit`
// bytes: one byte more makes the file too large and stops the reading.
// `sizeHint` is the expected length (0 when unknown).
ReadOutcome readBounded(int fd, std::size_t limit, std::size_t sizeHint, std::string& out) {
  out.clear();
  if (sizeHint != 0) out.reserve(sizeHint);
  char chunk[64 << 10];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return ReadOutcome::kError;
    }
    if (n == 0) return ReadOutcome::kOk;
    if (static_cast<std::size_t>(n) > limit - out.size()) {
      out.clear();
      out.shrink_to_fit();
      return ReadOutcome::kTooLarge;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

void writeAll(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(1, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void exitProcess(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

FileContent ReadFileBounded(const std::string& path, std::size_t limit) {
  FileContent content;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    content.openErr = result::Error::New("open " + path + ": " + systemReason(errno));
    return content;
  }
  Fd owner(fd);
  std::size_t hint = 0;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uintmax_t>(st.st_size) > limit) {
      content.tooLarge = true;
      return content;
    }
    hint = static_cast<std::size_t>(st.st_size);
  }
  switch (readBounded(fd, limit, hint, content.data)) {
    case ReadOutcome::kOk:
      content.readOk = true;
      break;
    case ReadOutcome::kTooLarge:
      content.tooLarge = true;
      break;
    case ReadOutcome::kError:
      break;
  }
  return content;
}

namespace {

class RealPlatform final : public Platform {
 public:
  std::vector<std::string> args() override { return processArgs(); }
  std::vector<std::string> environ() override { return processEnviron(); }
  FileContent readFile(const std::string& path) override { return ReadFileBounded(path, kMaxConfigFileBytes); }
  void writeStdout(std::string_view text) override { writeAll(text); }
  void exit(int status) override { exitProcess(status); }
};

}  // namespace

Platform& realPlatform() {
  static Platform* p = new RealPlatform;
  return *p;
}

void UseArgs(int argc, const char* const* argv) {
  auto* args = new std::vector<std::string>();
  for (int i = 1; i < argc; i++) args->emplace_back(argv[i]);
  delete std::exchange(handedArgs, args);
}

}  // namespace config
