#include "log/log.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/sysio/sysio.hpp"

namespace logging {
namespace {

constexpr const char* kNames[8] = {"DISABLED", "FATAL", "ERROR", "WARN",
                                   "INFO",     "VERBOSE", "DEBUG", "SOURCE"};

// The line writer: destination, prefix, header switches and its own lock.
struct Writer {
  std::mutex mu;
  int fd = 2;
  std::string prefix;
  bool date = true;
  bool time = true;
  bool short_file = false;
};

// Never destroyed: lines may still be written by other threads while the
// process exits.
struct State {
  std::atomic<std::int64_t> level{4};
  std::mutex module_mu;
  Writer writer;
};

State& state() {
  static State* s = new State;
  return *s;
}

void WriteAll(int fd, const char* p, std::size_t n) {
  // A failed write is dropped, never retried or reported.
  (void)sysio::WriteAll(fd, std::string_view(p, n));
}

std::string_view BaseName(const char* file) {
  if (file == nullptr || *file == '\0') return "???";
  std::string_view f(file);
  auto slash = f.rfind('/');
  return slash == std::string_view::npos ? f : f.substr(slash + 1);
}

}  // namespace

std::string String(LogLevel level) {
  auto v = static_cast<std::int64_t>(level);
  if (v >= 0 && v <= 7) return kNames[v];
  return fmt::format("LEVEL({})", v);
}

void Load() {
  State& s = state();
  std::lock_guard<std::mutex> m(s.module_mu);
  std::lock_guard<std::mutex> w(s.writer.mu);
  s.level.store(4, std::memory_order_relaxed);
  s.writer.prefix.clear();
  s.writer.date = true;
  s.writer.time = true;
  s.writer.short_file = false;
}

void SetLevel(LogLevel level) {
  auto v = static_cast<std::int64_t>(level);
  if (v < 0) v = 0;
  if (v > 7) v = 7;
  State& s = state();
  std::lock_guard<std::mutex> m(s.module_mu);
  s.level.store(v, std::memory_order_relaxed);
  std::lock_guard<std::mutex> w(s.writer.mu);  // module lock, then writer lock
  if (v == 7) {
    s.writer.short_file = true;
    s.level.store(6, std::memory_order_relaxed);
  } else {
    s.writer.short_file = false;
  }
}

void SetPrefix(std::string_view prefix) {
  Writer& w = state().writer;
  std::lock_guard<std::mutex> g(w.mu);
  w.prefix.assign(prefix);
}

LogLevel Level() { return static_cast<LogLevel>(state().level.load(std::memory_order_relaxed)); }

std::string addExtra(LogLevel level, std::string_view message) {
  if (Level() < LogLevel::Info) return fmt::format("[{}] {}", String(level), message);
  return fmt::format("[{}] pid[{}] {}", String(level), ::getpid(), message);
}

void SetOutputFdForTest(int fd) {
  Writer& w = state().writer;
  std::lock_guard<std::mutex> g(w.mu);
  w.fd = fd;
}

namespace detail {

bool Enabled(LogLevel level) {
  return state().level.load(std::memory_order_relaxed) >= static_cast<std::int64_t>(level);
}

void Output(LogLevel level, std::string_view message, SourceLocation loc) {
  const std::string body = addExtra(level, message);
  const std::time_t now = std::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);

  Writer& w = state().writer;
  std::lock_guard<std::mutex> g(w.mu);
  std::string line;
  line.reserve(w.prefix.size() + 32 + body.size());
  line += w.prefix;
  if (w.date) line += fmt::format("{:04d}/{:02d}/{:02d} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  if (w.time) line += fmt::format("{:02d}:{:02d}:{:02d} ", tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (w.short_file) {
    std::string_view base = BaseName(loc.file);
    line += fmt::format("{}:{}: ", base, base == "???" ? 0 : loc.line);
  }
  line += body;
  if (line.empty() || line.back() != '\n') line += '\n';
  WriteAll(w.fd, line.data(), line.size());
}

// The exit_group system call itself: not _exit, which a sanitizer runtime
// may intercept to run its own exit work (ThreadSanitizer flushes stdio
// there). Nothing buffered may reach a descriptor and no handler may run.
[[noreturn]] void Die() {
  ::syscall(SYS_exit_group, 1);
  __builtin_unreachable();
}

}  // namespace detail
}  // namespace logging
