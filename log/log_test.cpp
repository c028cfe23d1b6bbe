/*
 * Checks the logger's level gate, line layout, composing styles and fatal exits. Most tests write
 * through a logger of their own into memory and compare the collected text, by pattern where date
 * and time vary. The composing helpers are called directly, without a logger. The fatal entry
 * points end their process, so they run on the process-wide logger in a child process that
 * GoogleTest starts, and are judged by its exit status and standard error.
 */
#include "log/log.hpp"

#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace logging {
namespace {

// Keeps the lines handed to it, in order.
class MemorySink final : public Sink {
 public:
  void WriteLine(std::string_view line) override { text.append(line); }
  std::string text;
};

// A logger of its own on an in-memory sink; the process-wide logger is put
// back to its initial state around each test.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { Load(); }
  void TearDown() override { Load(); }
  std::string Output() { return sink_.text; }
  static std::string Pid() { return std::to_string(::getpid()); }

  // Declared before log_, which keeps a reference to it: members are destroyed in reverse order,
  // so the sink outlives the logger.
  MemorySink sink_;
  Logger log_{sink_};
};

// A pattern for date and time with the blank after them; a prefix, when set, stands before it.
constexpr const char* kHeader = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

TEST_F(LogTest, InfoLineHasPrefixDateTimeLevelAndPid) {
  log_.SetLevel(LogLevel::Info);
  log_.SetPrefix("[bw-dump] ");
  log_.Println("ready", 3);
  EXPECT_TRUE(
      std::regex_match(Output(), std::regex(std::string(R"(\[bw-dump\] )") + kHeader +
                                            R"(\[INFO\] pid\[)" + Pid() + R"(\] ready 3\n)")))
      << Output();
}

TEST_F(LogTest, BelowInfoLinesCarryNoPidAndInfoIsSuppressed) {
  // At level 3 the Info entry points (4) are suppressed and Warnln (3) still passes. The pid is
  // left out because the current level is below 4, whatever the level of the line.
  log_.SetLevel(LogLevel::Warn);
  log_.Printf("hidden %d", 1);
  log_.Println("hidden");
  log_.Warnln("SetBufferSize failed:", "negative buffer size");
  EXPECT_TRUE(std::regex_match(
      Output(), std::regex(std::string(kHeader) +
                           R"(\[WARN\] SetBufferSize failed: negative buffer size\n)")))
      << Output();
}

TEST_F(LogTest, SuppressedLineFormatsNothing) {
  struct Counted {
    // Points to a count outside the value, so that the const String() can still raise it.
    int* calls;
    std::string String() const {
      ++*calls;
      return "x";
    }
  };
  int calls = 0;
  log_.SetLevel(LogLevel::Warn);
  log_.Println(Counted{&calls});
  log_.Debugln(Counted{&calls});
  log_.Printf("%s", Counted{&calls});
  // The entry points need level 4 or 6 and the current one is 3, so no argument was turned into
  // text.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Output(), "");
  log_.SetLevel(LogLevel::Info);
  log_.Println(Counted{&calls});
  EXPECT_EQ(calls, 1);
}

TEST_F(LogTest, ComposesMessagesInTheThreeStyles) {
  // A blank needs a non-text on both sides: none between "code" and 1, one between 1 and 2.
  EXPECT_EQ(detail::Sprint("code", 1, 2), "code1 2");
  EXPECT_EQ(detail::Sprint(1, 2, "a", "b", 3), "1 2ab3");
  EXPECT_EQ(detail::Sprintln("a", 1, std::string("b")), "a 1 b\n");
  EXPECT_EQ(detail::Sprintln(), "\n");
  EXPECT_EQ(detail::Sprintf("[%s] Applying filter [%d]: %s", std::string("lo"), 7u, ""),
            "[lo] Applying filter [7]: ");
  // Neither an error nor a level counts as a text, so a blank separates them.
  EXPECT_EQ(detail::Sprint(result::Error::New("boom"), LogLevel::Warn), "boom WARN");
}

TEST_F(LogTest, LineEndAddedOnlyWhenMissingAndMultiLineIsOneLine) {
  log_.SetLevel(LogLevel::Warn);
  log_.Printf("never");  // suppressed at level 3
  log_.SetLevel(LogLevel::Info);
  log_.Printf("no end");
  log_.Printf("with end\n");
  log_.Printf("two\nlines");
  std::string out = Output();
  EXPECT_NE(out.find("] no end\n"), std::string::npos);
  EXPECT_NE(out.find("] with end\n"), std::string::npos);
  EXPECT_EQ(out.find("with end\n\n"), std::string::npos);
  // The second half follows the inner line end directly, with no header of its own.
  EXPECT_NE(out.find("] two\nlines\n"), std::string::npos);
}

TEST_F(LogTest, SetLevelClampsAndSevenMeansDebugWithSourceLocations) {
  struct Case {
    std::int64_t set;
    LogLevel want;
  };
  // 100 is clamped to 7, and 7 is kept as level 6 with source places on, so Level() gives Debug
  // for both; -5 becomes 0.
  for (Case c : {Case{-5, LogLevel::Disabled}, Case{100, LogLevel::Debug}, Case{7, LogLevel::Debug},
                 Case{6, LogLevel::Debug}, Case{3, LogLevel::Warn}}) {
    log_.SetLevel(static_cast<LogLevel>(c.set));
    EXPECT_EQ(log_.Level(), c.want) << c.set;
  }
  log_.SetLevel(static_cast<LogLevel>(100));
  // Nothing may come between this statement and the call, or the expected line number no longer
  // fits.
  const int line = __LINE__ + 1;  // the line of the call below
  log_.Debugln("here");
  // The level number is already 6 here; setting 6 explicitly is what switches the source places
  // off.
  log_.SetLevel(LogLevel::Debug);
  log_.Debugln("there");
  std::string out = Output();
  EXPECT_NE(out.find("log_test.cpp:" + std::to_string(line) + ": [DEBUG] pid["), std::string::npos)
      << out;
  EXPECT_NE(out.find(" [DEBUG] pid[" + Pid() + "] there"), std::string::npos) << out;
  // The first "here" is the message of the first line, so the search covers only what comes after
  // it, the second line.
  EXPECT_EQ(out.find("log_test.cpp", out.find("here")), std::string::npos) << out;
}

TEST_F(LogTest, LevelNames) {
  const char* names[] = {"DISABLED", "FATAL",   "ERROR", "WARN",
                         "INFO",     "VERBOSE", "DEBUG", "SOURCE"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(String(static_cast<LogLevel>(i)), names[i]);
}

using LogDeathTest = LogTest;

// Each statement runs in its own child, so a level set in one doesn't reach the next. The first
// two run at level 4, loaded by SetUp, and show the pid; at level 3 it is gone.
TEST_F(LogDeathTest, FatalEntryPointsEndWithStatusOne) {
  EXPECT_EXIT({ Fatal("code", 1, 2); }, ::testing::ExitedWithCode(1),
              R"(\[FATAL\] pid\[[0-9]+\] code1 2)");
  EXPECT_EXIT({ Fatalln("bad", "flag"); }, ::testing::ExitedWithCode(1),
              R"(\[FATAL\] pid\[[0-9]+\] bad flag)");
  EXPECT_EXIT(
      {
        SetLevel(LogLevel::Warn);
        Fatalf("Setfilter failed: %s", std::string("x"));
      },
      ::testing::ExitedWithCode(1), R"(\[FATAL\] Setfilter failed: x)");
  // The process-wide entry points pass on their caller's place.
  EXPECT_EXIT(
      {
        SetLevel(static_cast<LogLevel>(7));
        Fatal("here");
      },
      ::testing::ExitedWithCode(1), R"(log_test\.cpp:[0-9]+: \[FATAL\] pid\[[0-9]+\] here)");
}

TEST_F(LogDeathTest, FatalAtLevelZeroWritesNothingAndSkipsExitHandlers) {
  // Level 0 is below Fatal's 1, so no line is written, yet Fatalf still ends with status 1. A
  // normal exit would run the handler and flush the held text, and either would put bytes on
  // standard error and break the empty match.
  EXPECT_EXIT(
      {
        SetLevel(LogLevel::Disabled);
        std::atexit([] { [[maybe_unused]] auto n = ::write(2, "handler ran", 11); });
        ::fputs("buffered", stdout);  // must not be flushed
        // A buffer of its own: a stream already written to (GoogleTest may
        // have warned on it before forking) keeps a one-byte buffer otherwise.
        static char held[4096];
        ::setvbuf(stderr, held, _IOFBF, sizeof held);
        ::fputs("held", stderr);
        Fatalf("nothing %d", 1);
      },
      ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
}  // namespace logging
