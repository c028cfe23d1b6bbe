#include "log/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace logging {
namespace {

// Captures the logger's lines in a temporary file.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/bw-log-test-XXXXXX";
    fd_ = ::mkstemp(path);
    ASSERT_GE(fd_, 0);
    ::unlink(path);
    Load();
    SetOutputFdForTest(fd_);
  }
  void TearDown() override {
    SetOutputFdForTest(2);
    Load();
    ::close(fd_);
  }
  std::string Output() {
    std::string out;
    char buf[4096];
    ::lseek(fd_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  static std::string Pid() { return std::to_string(::getpid()); }

  int fd_ = -1;
};

constexpr const char* kHeader = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

TEST_F(LogTest, InfoLineHasPrefixDateTimeLevelAndPid) {
  SetLevel(LogLevel::Info);
  SetPrefix("[bw-dump] ");
  Println("ready", 3);
  EXPECT_TRUE(std::regex_match(Output(), std::regex(std::string(R"(\[bw-dump\] )") + kHeader +
                                                     R"(\[INFO\] pid\[)" + Pid() + R"(\] ready 3\n)")))
      << Output();
}

TEST_F(LogTest, BelowInfoLinesCarryNoPidAndInfoIsSuppressed) {
  SetLevel(LogLevel::Warn);
  Printf("hidden %d", 1);
  Println("hidden");
  Warnln("SetBufferSize failed:", "negative buffer size");
  EXPECT_TRUE(std::regex_match(Output(), std::regex(std::string(kHeader) +
                                                     R"(\[WARN\] SetBufferSize failed: negative buffer size\n)")))
      << Output();
}

TEST_F(LogTest, SuppressedLineFormatsNothing) {
  struct Counted {
    int* calls;
    std::string String() const {
      ++*calls;
      return "x";
    }
  };
  int calls = 0;
  SetLevel(LogLevel::Warn);
  Println(Counted{&calls});
  Debugln(Counted{&calls});
  Printf("%s", Counted{&calls});
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Output(), "");
  SetLevel(LogLevel::Info);
  Println(Counted{&calls});
  EXPECT_EQ(calls, 1);
}

TEST_F(LogTest, ComposesMessagesInTheThreeStyles) {
  EXPECT_EQ(detail::Sprint("code", 1, 2), "code1 2");
  EXPECT_EQ(detail::Sprint(1, 2, "a", "b", 3), "1 2ab3");
  EXPECT_EQ(detail::Sprintln("a", 1, std::string("b")), "a 1 b\n");
  EXPECT_EQ(detail::Sprintln(), "\n");
  EXPECT_EQ(detail::Sprintf("[%s] Applying filter [%d]: %s", std::string("lo"), 7u, ""),
            "[lo] Applying filter [7]: ");
  EXPECT_EQ(detail::Sprint(result::Error::New("boom"), LogLevel::Warn), "boom WARN");
}

TEST_F(LogTest, LineEndAddedOnlyWhenMissingAndMultiLineIsOneLine) {
  SetLevel(LogLevel::Warn);
  Printf("never");  // suppressed at level 3
  SetLevel(LogLevel::Info);
  Printf("no end");
  Printf("with end\n");
  Printf("two\nlines");
  std::string out = Output();
  EXPECT_NE(out.find("] no end\n"), std::string::npos);
  EXPECT_NE(out.find("] with end\n"), std::string::npos);
  EXPECT_EQ(out.find("with end\n\n"), std::string::npos);
  EXPECT_NE(out.find("] two\nlines\n"), std::string::npos);
}

TEST_F(LogTest, SetLevelClampsAndSevenMeansDebugWithSourceLocations) {
  struct Case {
    std::int64_t set;
    LogLevel want;
  };
  for (Case c : {Case{-5, LogLevel::Disabled}, Case{100, LogLevel::Debug}, Case{7, LogLevel::Debug},
                 Case{6, LogLevel::Debug}, Case{3, LogLevel::Warn}}) {
    SetLevel(static_cast<LogLevel>(c.set));
    EXPECT_EQ(Level(), c.want) << c.set;
  }
  SetLevel(static_cast<LogLevel>(100));
  Debugln("here"); const int line = __LINE__;
  SetLevel(LogLevel::Debug);
  Debugln("there");
  std::string out = Output();
  EXPECT_NE(out.find("log_test.cpp:" + std::to_string(line) + ": [DEBUG] pid["), std::string::npos) << out;
  EXPECT_NE(out.find(" [DEBUG] pid[" + Pid() + "] there"), std::string::npos) << out;
  EXPECT_EQ(out.find("log_test.cpp", out.find("here")), std::string::npos) << out;
}

TEST_F(LogTest, LevelNames) {
  const char* names[] = {"DISABLED", "FATAL", "ERROR", "WARN", "INFO", "VERBOSE", "DEBUG", "SOURCE"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(String(static_cast<LogLevel>(i)), names[i]);
}

using LogDeathTest = LogTest;

TEST_F(LogDeathTest, FatalEntryPointsEndWithStatusOne) {
  EXPECT_EXIT(
      {
        SetOutputFdForTest(2);
        Fatal("code", 1, 2);
      },
      ::testing::ExitedWithCode(1), R"(\[FATAL\] pid\[[0-9]+\] code1 2)");
  EXPECT_EXIT(
      {
        SetOutputFdForTest(2);
        Fatalln("bad", "flag");
      },
      ::testing::ExitedWithCode(1), R"(\[FATAL\] pid\[[0-9]+\] bad flag)");
  EXPECT_EXIT(
      {
        SetOutputFdForTest(2);
        SetLevel(LogLevel::Warn);
        Fatalf("Setfilter failed: %s", std::string("x"));
      },
      ::testing::ExitedWithCode(1), R"(\[FATAL\] Setfilter failed: x)");
}

TEST_F(LogDeathTest, FatalAtLevelZeroWritesNothingAndSkipsExitHandlers) {
  EXPECT_EXIT(
      {
        SetOutputFdForTest(2);
        SetLevel(LogLevel::Disabled);
        std::atexit([] { [[maybe_unused]] auto n = ::write(2, "handler ran", 11); });
        ::fputs("buffered", stdout);  // must not be flushed
        ::setvbuf(stderr, nullptr, _IOFBF, 4096);
        ::fputs("held", stderr);
        Fatalf("nothing %d", 1);
      },
      ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
}  // namespace logging
