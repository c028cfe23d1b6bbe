/*
 * Exercises the I/O helpers on real descriptors: a pipe, temporary files, a directory and
 * character devices. Failures are checked by their exact message text as well as by status,
 * because callers see both.
 */
#include "core/sysio/sysio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/fd/fd.hpp"
#include "core/testing/tempdir.hpp"

namespace sysio {
namespace {

TEST(SysioTest, SystemErrorTextsReadTheSameEverywhere) {
  struct Case {
    result::Error err;
    const char* want;
  };
  const Case cases[] = {
      {SysError("open", "/etc/x", ENOENT), "open /etc/x: no such file or directory"},
      {SysError("stat", "/a b", EACCES), "stat /a b: permission denied"},
      {SysError("open", "", ENOENT),
       "open : no such file or directory"},  // an empty path still shows
      {SysError("gethostname", ENAMETOOLONG), "gethostname: file name too long"},
      // Only the first letter changes.
      {SysError("read", "p", EIO), "read p: input/output error"},
      {SysError("x", EBADF), "x: bad file descriptor"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.err.message(), c.want);
  EXPECT_EQ(Reason(ENOENT), "no such file or directory");
}

TEST(SysioTest, WriteAllWritesEverythingThroughPartialWrites) {
  int p[2];
  // The pipe ends go straight into UniqueFd owners, so a failing assertion further down does not
  // leak them.
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  UniqueFd r(p[0]), w(p[1]);
  // More than a pipe holds: the writer blocks and writes in parts while the
  // reader drains.
  std::string data(1 << 20, '\0');
  // Since 7 is odd, the pattern runs through all 256 byte values before repeating, so most lost or
  // reordered pieces would show in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string got;
  std::thread reader([&] { ReadAll(r.get(), got); });
  EXPECT_FALSE(WriteAll(w.get(), data));
  // Closing the write end gives the reader its end of file; without it ReadAll would block and
  // join would never return.
  w.reset();
  reader.join();
  // Read only after join, as the reader thread fills `got` by reference.
  EXPECT_EQ(got, data);
  EXPECT_EQ(WriteAll(-1, "x").message(), "write: bad file descriptor");
  EXPECT_FALSE(WriteAll(-1, ""));  // nothing to write, nothing tried
}

TEST(SysioTest, ReadFileKeepsToItsLimit) {
  coretest::TempDir dir("bw-sysio-test");
  const std::string small = dir.Write("small", "0123456789");
  const std::string empty = dir.Write("empty", "");
  struct Case {
    const char* name;
    std::string path;
    std::size_t limit;
    ReadStatus status;
    std::string data;
    std::string err;
  };
  // The limit is inclusive: 10 bytes pass with limit 10 and fail with 9. /dev/zero passes the size
  // check because it is no regular file, and is stopped while reading: after one full chunk of
  // 65536 bytes only 34464 remain, less than the next chunk. The directory opens normally and
  // fails at the first read.
  const Case cases[] = {
      {"whole file", small, kNoLimit, ReadStatus::kOk, "0123456789", ""},
      {"exactly the limit", small, 10, ReadStatus::kOk, "0123456789", ""},
      {"one byte over", small, 9, ReadStatus::kTooLarge, "",
       "read " + small + ": more than 9 bytes"},
      {"empty file", empty, 0, ReadStatus::kOk, "", ""},
      {"missing", dir.Path("none"), kNoLimit, ReadStatus::kOpenFailed, "",
       "open " + dir.Path("none") + ": no such file or directory"},
      {"directory", dir.path(), kNoLimit, ReadStatus::kReadFailed, "",
       "read " + dir.path() + ": is a directory"},
      // A character device has no size: read as a stream and cut at the limit.
      {"endless device", "/dev/zero", 100000, ReadStatus::kTooLarge, "",
       "read /dev/zero: more than 100000 bytes"},
      {"empty device", "/dev/null", 0, ReadStatus::kOk, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileData f = ReadFile(c.path, c.limit);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.data, c.data);
    EXPECT_EQ(f.err.message(), c.err);
    // An empty expected text stands for no error at all, which the message alone could not show,
    // as an error may carry an empty message.
    EXPECT_EQ(static_cast<bool>(f.err), !c.err.empty());
  }
}

TEST(SysioTest, ReadAllReadsFromWhereTheDescriptorStands) {
  coretest::TempDir dir("bw-sysio-test");
  UniqueFd fd(::open(dir.Write("f", "header:body").c_str(), O_RDONLY | O_CLOEXEC));
  // Offset 7 is just past "header:", so only "body" is left to read.
  ASSERT_EQ(::lseek(fd.get(), 7, SEEK_SET), 7);
  std::string out = "old";
  EXPECT_EQ(ReadAll(fd.get(), out), ReadStatus::kOk);
  EXPECT_EQ(out, "body");
  // Filled again so that the last check shows a failed read also discards the old contents.
  out = "old";
  EXPECT_EQ(ReadAll(-1, out), ReadStatus::kReadFailed);
  // Holds the error of the failed read, which ReadAll puts back after clearing `out`.
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace sysio
