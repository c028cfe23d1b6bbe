/*
 * Tests the counter parser and the line reader beneath it on temporary files, then on the test's
 * own /proc entry. The fixture keeps one reader for all parses in a test, so the table also shows
 * that nothing carries over from one file to the next. Two further tests drive the reader
 * directly, at end of input and without a source.
 */
#include "agents/sys/ps/ps_iostats.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/fd/fd.hpp"
#include "core/result/testing/assert_ok.hpp"
#include "core/testing/tempdir.hpp"

namespace ps {
namespace {

// Each counter has a different value, so a value stored in the wrong field shows up.
constexpr const char* kUsual =
    "rchar: 1\nwchar: 2\nsyscr: 3\nsyscw: 4\nread_bytes: 5\nwrite_bytes: 6\n"
    "cancelled_write_bytes: 7\n";

class IOStatsTest : public ::testing::Test {
 protected:
  result::Result<ioStats> parse(const std::string& content) {
    return readIOStatsFile(dir_.Write("io", content), reader_);
  }
  coretest::TempDir dir_;
  BufferedReader reader_;
};

TEST_F(IOStatsTest, ParsesCountersOrFails) {
  // Trimming comes before the split: "rchar: " becomes "rchar:", has no ": " left and is skipped.
  // "rchar:  1" splits at the first ": " and hands " 1" to the number parser, which refuses the
  // leading blank.
  struct Case {
    const char* name;
    std::string content;
    ioStats want;
    std::string err;  // empty: no error
  } const cases[] = {
      {"SevenUsualLines", kUsual, {1, 2, 3, 4, 5, 6, 7}, ""},
      {"OnlyUnknownKey", "other_key: 42\n", {}, ""},
      {"MissingKeysStayZero", "wchar: 9\nsyscw: 8\n", {0, 9, 0, 8, 0, 0, 0}, ""},
      {"LaterLineReplaces", "rchar: 1\nrchar: 2\n", {2, 0, 0, 0, 0, 0, 0}, ""},
      {"SurroundingSpaceTrimmed", "  rchar: 5 \t\r\n", {5, 0, 0, 0, 0, 0, 0}, ""},
      {"MaxUint64", "rchar: 18446744073709551615\n", {UINT64_MAX, 0, 0, 0, 0, 0, 0}, ""},
      {"SkipsNothingAfterColonBlank", "rchar: \nwchar: 3\n", {0, 3, 0, 0, 0, 0, 0}, ""},
      {"SkipsNoColonBlank", "rchar:1\nrchar 1\nsyscr: 2\n", {0, 0, 2, 0, 0, 0, 0}, ""},
      {"SkipsEmptyKey", ": 5\nsyscw: 6\n", {0, 0, 0, 6, 0, 0, 0}, ""},
      {"LastLineWithoutNewlineNotParsed", "rchar: 1\nwchar: 2", {1, 0, 0, 0, 0, 0, 0}, ""},
      {"LettersAfterDigits", "rchar: 1\nwchar: 12abc\n", {}, "parsing \"12abc\": invalid syntax"},
      {"SignNotAllowed", "rchar: +1\n", {}, "parsing \"+1\": invalid syntax"},
      {"BlankAfterColonBlank", "rchar:  1\n", {}, "parsing \" 1\": invalid syntax"},
      {"BeyondSixtyFourBits",
       "rchar: 18446744073709551616\n",
       {},
       "parsing \"18446744073709551616\": value out of range"},
      {"Empty", "", {}, "failed to parse any IO counters"},
      {"OnlyLineLacksNewline", "rchar: 1", {}, "failed to parse any IO counters"},
      {"OnlySkippedLines", "garbage\n: 1\nrchar: \n", {}, "failed to parse any IO counters"},
      // A line longer than the buffer is read whole, and its number with it.
      {"LongLineAcrossBuffers",
       "rchar: " + std::string(2000, '1') + "\n",
       {},
       "parsing \"" + std::string(2000, '1') + "\": value out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse(c.content);
    if (!c.err.empty()) {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err.message(), c.err);
      // A failure discards what was already parsed: "rchar: 1" followed by "wchar: 12abc" gives
      // all zeros, not Rchar 1.
      EXPECT_EQ(r.value, ioStats{});
    } else {
      ASSERT_OK(r.err);
      EXPECT_EQ(r.value, c.want);
    }
  }
}

TEST_F(IOStatsTest, ReaderRetargetedDropsWhatItHeld) {
  // Leave most of one file in the reader's buffer, then read another.
  const std::string first = dir_.Write("first", "rchar: 111\nwchar: 222\nsyscr: 333\n");
  sysio::UniqueFd fd(::open(first.c_str(), O_RDONLY));
  ASSERT_TRUE(fd);
  reader_.Reset(fd.get());
  std::string line;
  // ReadLine returns an error, so false means a line was read. The file's 33 bytes fit one fill,
  // which leaves 22 of them in the buffer.
  ASSERT_FALSE(reader_.ReadLine(line));
  EXPECT_EQ(line, "rchar: 111\n");

  const auto r = parse("syscw: 4\n");
  ASSERT_OK(r.err);
  // Any leftover line would show here as Wchar 222 or Syscr 333.
  EXPECT_EQ(r.value, (ioStats{0, 0, 0, 4, 0, 0, 0}));
}

TEST_F(IOStatsTest, OpenFailureNamesPath) {
  const auto r = readIOStatsFile(dir_.path() + "/absent", reader_);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "open " + dir_.path() + "/absent: no such file or directory");
}

TEST_F(IOStatsTest, ReadsOwnProcessAndNotAMissingOne) {
  const auto own = ReadIOStats(::getpid(), reader_);
  ASSERT_OK(own.err);
  // The counters grow while the process runs, so only a lower bound can be checked.
  EXPECT_GT(own.value.Rchar, 0u);
  EXPECT_GT(own.value.Syscr, 0u);

  // One above 4194304, the largest process id limit Linux allows, so the directory can't exist.
  const auto none = ReadIOStats(4194305, reader_);
  ASSERT_TRUE(none.err);
  EXPECT_EQ(none.err.message(), "open /proc/4194305/io: no such file or directory");
}

TEST(BufferedReaderTest, LinesThenEndOfInput) {
  coretest::TempDir dir;
  // These 1508 bytes need three fills of 512, 512 and 484 bytes. The run of x starts in the first
  // and ends in the third, which also brings in the tail.
  const std::string path = dir.Write("f", "a\n\n" + std::string(1500, 'x') + "\ntail");
  sysio::UniqueFd fd(::open(path.c_str(), O_RDONLY));
  ASSERT_TRUE(fd);
  BufferedReader r;
  r.Reset(fd.get());
  std::string line;
  ASSERT_FALSE(r.ReadLine(line));
  EXPECT_EQ(line, "a\n");
  ASSERT_FALSE(r.ReadLine(line));
  EXPECT_EQ(line, "\n");
  ASSERT_FALSE(r.ReadLine(line));
  EXPECT_EQ(line, std::string(1500, 'x') + "\n");
  auto err = r.ReadLine(line);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "EOF");
  // The text without a newline is still handed over, together with the error. parseIOstats stops
  // on that error, which is why it ignores an unfinished last line.
  EXPECT_EQ(line, "tail");
  err = r.ReadLine(line);
  EXPECT_EQ(err.message(), "EOF");
  // The tail is given out once: the buffer was emptied before the read that met the end, and each
  // call clears the line first.
  EXPECT_EQ(line, "");
}

TEST(BufferedReaderTest, NoSourceFails) {
  BufferedReader r;
  std::string line;
  const auto err = r.ReadLine(line);
  ASSERT_TRUE(err);
  // The descriptor starts as -1, so the read itself fails and no special check is needed.
  EXPECT_EQ(err.message(), "read: bad file descriptor");
}

}  // namespace
}  // namespace ps
