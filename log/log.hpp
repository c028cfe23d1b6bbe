// The process-wide leveled logger. Every diagnostic line of bw-dump goes
// through it to standard error, one write per line.
//
// Entry points are bound to fixed levels; a line is written only when the
// current level is at least the entry point's level, and a suppressed line
// costs one comparison (nothing is formatted, no system call is made).
//
//   logging::Println("ready", 3);              // line style
//   logging::Printf("[%s] n=%d", name, n);     // printf style (type-safe)
//   logging::Fatal("code", 1, 2);              // print style, then exit 1
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "core/result/result.hpp"

namespace logging {

// Signed level number; 0..7 have names.
enum class LogLevel : std::int64_t {
  Disabled = 0,
  Fatal = 1,
  Error = 2,
  Warn = 3,
  Info = 4,
  Verbose = 5,
  Debug = 6,
  Source = 7,
};

// The level's name ("DISABLED" ... "SOURCE"); "LEVEL(n)" outside 0..7.
std::string String(LogLevel level);

// Where a logging statement stands in the source.
struct SourceLocation {
  const char* file = "";
  int line = 0;
};

namespace detail {

// Ends the process with status 1 at once: no exit handlers, no flushing.
[[noreturn]] void Die();

template <typename T>
concept IsText = std::is_convertible_v<const T&, std::string_view>;

template <typename T>
concept HasStringMethod = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

struct FirstValue;

// A value's plain text form: numbers in decimal, texts as they are, errors as
// their message, values with a text form of their own in that form.
template <typename T>
std::string Text(const T& v);

// Whether a value counts as a text for the print style's blank rule.
template <typename T>
bool IsTextValue(const T&) {
  return IsText<T>;
}
bool IsTextValue(const FirstValue& v);

// The first value of a line together with the place of the statement that
// passed it. Being a plain class, it takes any value by implicit conversion,
// so the caller's location can come in as defaulted constructor arguments
// while the remaining values stay a deduced pack.
struct FirstValue {
  template <typename T>
  FirstValue(const T& v, const char* file = __builtin_FILE(),
             int line = __builtin_LINE())  // NOLINT
      : ptr(&v),
        render([](const void* p) { return Text(*static_cast<const T*>(p)); }),
        text(IsText<T>),
        loc{file, line} {}
  const void* ptr;
  std::string (*render)(const void*);
  bool text;
  SourceLocation loc;
};

inline bool IsTextValue(const FirstValue& v) { return v.text; }

template <typename T>
std::string Text(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, FirstValue>) {
    return v.render(v.ptr);
  } else if constexpr (IsText<U>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<U, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<U, char>) {
    return std::string(1, v);
  } else if constexpr (std::is_same_v<U, result::Error>) {
    return v.message();
  } else if constexpr (std::is_same_v<U, LogLevel>) {
    return String(v);
  } else if constexpr (HasStringMethod<U>) {
    return std::string(v.String());
  } else if constexpr (std::is_enum_v<U>) {
    return fmt::format("{}", static_cast<std::underlying_type_t<U>>(v));
  } else {
    return fmt::format("{}", v);
  }
}

template <typename T>
decltype(auto) PrintfArg(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, result::Error> || std::is_same_v<U, LogLevel> ||
                (HasStringMethod<U> && !IsText<U>)) {
    return Text(v);
  } else {
    return (v);
  }
}

// Line style: values separated by single blanks, then a line end.
template <typename... Ts>
std::string Sprintln(const Ts&... vs) {
  std::string out;
  [[maybe_unused]] bool first = true;
  ((out += (first ? "" : " "), out += Text(vs), first = false), ...);
  out += '\n';
  return out;
}

// Print style: a blank between two neighbours only where neither is a text.
template <typename... Ts>
std::string Sprint(const Ts&... vs) {
  std::string out;
  bool prev_text = true;
  bool first = true;
  [[maybe_unused]] auto add = [&](const auto& v) {
    const bool is_text = IsTextValue(v);
    if (!first && !prev_text && !is_text) out += ' ';
    out += Text(v);
    prev_text = is_text;
    first = false;
  };
  (add(vs), ...);
  return out;
}

// printf style, type-checked: the conversions are filled from the values.
template <typename... Ts>
std::string Sprintf(std::string_view format, const Ts&... vs) {
  return fmt::sprintf(format, PrintfArg(vs)...);
}

}  // namespace detail

// A format text together with the place of the statement that passed it.
struct Format {
  template <typename S>
  requires std::is_convertible_v<const S&, std::string_view> Format(
      const S& f, const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : text(f), loc{file, line} {}
  std::string_view text;
  SourceLocation loc;
};

// Where a logger's lines go.
class Sink {
 public:
  virtual ~Sink() = default;
  // Takes one whole line, its line end included. Called under the logger's
  // lock, one call per line; a failure is dropped, never retried or reported.
  virtual void WriteLine(std::string_view line) = 0;
};

// The real sink, the process's standard error: one write per line,
// continued after a short or interrupted write. Never destroyed.
Sink& RealSink();

// The entry points bound to one fixed level each. The first value carries
// the caller's location; the location of an entry point called without
// values is unknown.
#define BW_LOG_LINE_ENTRY(NAME, LEVEL, COMPOSE, ATTR, TAIL)                        \
  template <typename... Ts>                                                        \
  ATTR void NAME(detail::FirstValue first, const Ts&... rest) {                    \
    if (Enabled(LEVEL)) Output(LEVEL, detail::COMPOSE(first, rest...), first.loc); \
    TAIL;                                                                          \
  }                                                                                \
  ATTR void NAME() {                                                               \
    if (Enabled(LEVEL)) Output(LEVEL, detail::COMPOSE(), {});                      \
    TAIL;                                                                          \
  }

// A leveled logger writing its lines to one sink. The process-wide one,
// behind the free functions below, writes to standard error; tests make
// their own on a sink of their own.
class Logger {
 public:
  // Starts at level 4 with an empty prefix, date and time on and short file
  // names off. The sink must outlive the logger.
  explicit Logger(Sink& sink) : sink_(sink) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Puts the logger back to its initial state.
  void Reset();
  // Sets the current level, clamped to 0..7. 7 means level 6 with the
  // caller's source file and line in every line; any other value switches
  // that off.
  void SetLevel(LogLevel level);
  // Replaces the text placed at the very start of every line.
  void SetPrefix(std::string_view prefix);
  // The current level (read without a lock).
  LogLevel Level() const { return static_cast<LogLevel>(level_.load(std::memory_order_relaxed)); }
  // The current level, for the one comparison of every entry point.
  bool Enabled(LogLevel level) const {
    return level_.load(std::memory_order_relaxed) >= static_cast<std::int64_t>(level);
  }

  // The body of a line: "[LEVEL] pid[N] message" at current level 4 and
  // above, "[LEVEL] message" below.
  std::string addExtra(LogLevel level, std::string_view message) const;

  // Builds the line for `message` and hands it to the sink in one call.
  void Output(LogLevel level, std::string_view message, SourceLocation loc);

  BW_LOG_LINE_ENTRY(Fatal, LogLevel::Fatal, Sprint, [[noreturn]], detail::Die())
  BW_LOG_LINE_ENTRY(Fatalln, LogLevel::Fatal, Sprintln, [[noreturn]], detail::Die())
  BW_LOG_LINE_ENTRY(Warnln, LogLevel::Warn, Sprintln, , (void)0)
  BW_LOG_LINE_ENTRY(Println, LogLevel::Info, Sprintln, , (void)0)
  BW_LOG_LINE_ENTRY(Debugln, LogLevel::Debug, Sprintln, , (void)0)

  template <typename... Ts>
  void Printf(Format format, const Ts&... vs) {
    if (Enabled(LogLevel::Info))
      Output(LogLevel::Info, detail::Sprintf(format.text, vs...), format.loc);
  }

  template <typename... Ts>
  [[noreturn]] void Fatalf(Format format, const Ts&... vs) {
    if (Enabled(LogLevel::Fatal))
      Output(LogLevel::Fatal, detail::Sprintf(format.text, vs...), format.loc);
    detail::Die();
  }

 private:
  std::atomic<std::int64_t> level_{4};
  std::mutex module_mu_;
  // The line writer's lock, guarding the sink and the fields below.
  std::mutex mu_;
  Sink& sink_;
  std::string prefix_;
  bool date_ = true;
  bool time_ = true;
  bool short_file_ = false;
};
#undef BW_LOG_LINE_ENTRY

// The process-wide logger, on standard error. Never destroyed: lines may
// still be written by other threads while the process exits.
Logger& Default();

// Sets the process-wide logger's level (see Logger::SetLevel).
inline void SetLevel(LogLevel level) { Default().SetLevel(level); }
// Replaces the process-wide logger's line prefix.
inline void SetPrefix(std::string_view prefix) { Default().SetPrefix(prefix); }
// The process-wide logger's current level (read without a lock).
inline LogLevel Level() { return Default().Level(); }
// The body of a line of the process-wide logger (see Logger::addExtra).
inline std::string addExtra(LogLevel level, std::string_view message) {
  return Default().addExtra(level, message);
}

// The entry points of the process-wide logger.
#define BW_LOG_FREE_ENTRY(NAME, ATTR)                           \
  template <typename... Ts>                                     \
  ATTR void NAME(detail::FirstValue first, const Ts&... rest) { \
    Default().NAME(first, rest...);                             \
  }                                                             \
  ATTR inline void NAME() { Default().NAME(); }

BW_LOG_FREE_ENTRY(Fatal, [[noreturn]])
BW_LOG_FREE_ENTRY(Fatalln, [[noreturn]])
BW_LOG_FREE_ENTRY(Warnln, )
BW_LOG_FREE_ENTRY(Println, )
BW_LOG_FREE_ENTRY(Debugln, )
#undef BW_LOG_FREE_ENTRY

template <typename... Ts>
void Printf(Format format, const Ts&... vs) {
  Default().Printf(format, vs...);
}

template <typename... Ts>
[[noreturn]] void Fatalf(Format format, const Ts&... vs) {
  Default().Fatalf(format, vs...);
}

// Loads the process-wide logger's initial state: level 4, empty prefix,
// date and time on, short file names off. Runs once, first of the load
// sequence.
void Load();

}  // namespace logging
