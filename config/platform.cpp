#include "config/platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// A buffer of exactly `size` bytes (zeroed) holding the first `keep` bytes
// of `from`. Built in a fresh string so that the library's own growth policy
// (which may double the capacity) never enlarges it past `size`.
std::string regrow(const std::string& from, std::size_t keep, std::size_t size) {
  std::string to;
  to.reserve(size);
  to.assign(from, 0, keep);
  to.resize(size);
  return to;
}

// Reads `fd` to its end into `out`, holding at most limit + 1 bytes: when
// that many arrive the file is too large and reading stops. `sizeHint` is the
// expected length (0 when unknown).
ReadOutcome readBounded(int fd, std::size_t limit, std::size_t sizeHint, std::string& out) {
  constexpr std::size_t kChunk = 64 << 10;
  const std::size_t most = limit < SIZE_MAX ? limit + 1 : limit;
  // One more than the expected size, so that the end is seen without growing.
  std::size_t size = sizeHint != 0 && sizeHint < most ? sizeHint + 1 : kChunk;
  out = regrow(std::string(), 0, std::min(size, most));
  std::size_t len = 0;
  for (;;) {
    if (len == out.size()) {
      if (len >= most) {
        out.clear();
        return ReadOutcome::kTooLarge;
      }
      out = regrow(out, len, std::min(std::max(out.size() * 2, kChunk), most));
    }
    ssize_t n = ::read(fd, out.data() + len, out.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return ReadOutcome::kError;
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  out.resize(len);
  return ReadOutcome::kOk;
}

FileContent readWholeFile(const std::string& path) { return ReadFileBounded(path, kMaxConfigFileBytes); }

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

Platform defaultPlatform() {
  return Platform{processArgs, processEnviron, readWholeFile, writeAll, exitProcess};
}

Platform& platform() {
  static auto* p = new Platform(defaultPlatform());
  return *p;
}

void UseArgs(int argc, const char* const* argv) {
  auto* args = new std::vector<std::string>();
  for (int i = 1; i < argc; i++) args->emplace_back(argv[i]);
  delete std::exchange(handedArgs, args);
}

}  // namespace config
