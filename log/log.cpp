/*
 * Formats log lines and hands each one whole to a sink; the default sink writes to descriptor 2.
 * Output builds a line from the prefix, date, time, source position and the body made by addExtra.
 * SetLevel and Reset hold module_mu_ and then mu_, while Output and SetPrefix take mu_ alone. The
 * level is atomic, so addExtra reads it without a lock.
 */
#include "log/log.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/nodestructor/nodestructor.hpp"
#include "core/sysio/sysio.hpp"

namespace logging {
namespace {

// Indexed by the numeric level, so the order must follow the level values 0 to 7.
constexpr const char* kNames[8] = {"DISABLED", "FATAL",   "ERROR", "WARN",
                                   "INFO",     "VERBOSE", "DEBUG", "SOURCE"};

void WriteAll(int fd, const char* p, std::size_t n) {
  // A failed write is dropped, never retried or reported.
  (void)sysio::WriteAll(fd, std::string_view(p, n));
}

class StderrLines final : public Sink {
 public:
  void WriteLine(std::string_view line) override { WriteAll(2, line.data(), line.size()); }
};

std::string_view BaseName(const char* file) {
  if (file == nullptr || *file == '\0') return "???";
  std::string_view f(file);
  auto slash = f.rfind('/');
  return slash == std::string_view::npos ? f : f.substr(slash + 1);
}

}  // namespace

// A value outside the table is still printable: 9 gives "LEVEL(9)".
std::string String(LogLevel level) {
  auto v = static_cast<std::int64_t>(level);
  if (v >= 0 && v <= 7) return kNames[v];
  return fmt::format("LEVEL({})", v);
}

Sink& RealSink() {
  static nodestructor::NoDestructor<StderrLines> sink;
  return *sink;
}

Logger& Default() {
  static nodestructor::NoDestructor<Logger> logger(RealSink());
  return *logger;
}

void Load() { Default().Reset(); }

void Logger::Reset() {
  std::lock_guard<std::mutex> m(module_mu_);
  // Same order as in SetLevel; taking the two locks the other way round could deadlock against it.
  std::lock_guard<std::mutex> w(mu_);
  level_.store(4, std::memory_order_relaxed);
  prefix_.clear();
  date_ = true;
  time_ = true;
  short_file_ = false;
}

void Logger::SetLevel(LogLevel level) {
  auto v = static_cast<std::int64_t>(level);
  if (v < 0) v = 0;
  if (v > 7) v = 7;
  std::lock_guard<std::mutex> m(module_mu_);
  level_.store(v, std::memory_order_relaxed);
  std::lock_guard<std::mutex> w(mu_);  // module lock, then writer lock
  // Level 7 is stored as 6 plus the file position flag, so SOURCE logs like DEBUG with positions
  // added. Any other level turns positions off again.
  if (v == 7) {
    short_file_ = true;
    level_.store(6, std::memory_order_relaxed);
  } else {
    short_file_ = false;
  }
}

void Logger::SetPrefix(std::string_view prefix) {
  std::lock_guard<std::mutex> g(mu_);
  prefix_.assign(prefix);
}

std::string Logger::addExtra(LogLevel level, std::string_view message) const {
  // The logger's own level decides this, not the message's: an error line carries the pid once the
  // logger is at Info or above.
  if (Level() < LogLevel::Info) return fmt::format("[{}] {}", String(level), message);
  return fmt::format("[{}] pid[{}] {}", String(level), ::getpid(), message);
}

// Applies no level threshold, so whatever reaches it is written.
void Logger::Output(LogLevel level, std::string_view message, SourceLocation loc) {
  const std::string body = addExtra(level, message);
  const std::time_t now = std::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);

  // Held through WriteLine, so lines from several threads reach the sink one after another. The
  // body and local time are prepared earlier to keep the locked part short.
  std::lock_guard<std::mutex> g(mu_);
  std::string line;
  line.reserve(prefix_.size() + 32 + body.size());
  line += prefix_;
  if (date_)
    line += fmt::format("{:04d}/{:02d}/{:02d} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  if (time_) line += fmt::format("{:02d}:{:02d}:{:02d} ", tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (short_file_) {
    std::string_view base = BaseName(loc.file);
    line += fmt::format("{}:{}: ", base, base == "???" ? 0 : loc.line);
  }
  line += body;
  // A message that already ends in a newline does not get a second one.
  if (line.empty() || line.back() != '\n') line += '\n';
  sink_.WriteLine(line);
}

namespace detail {

// The exit_group system call itself: not _exit, which a sanitizer runtime
// may intercept to run its own exit work (ThreadSanitizer flushes stdio
// there). Nothing buffered may reach a descriptor and no handler may run.
[[noreturn]] void Die() {
  ::syscall(SYS_exit_group, 1);
  __builtin_unreachable();
}

}  // namespace detail
}  // namespace logging
