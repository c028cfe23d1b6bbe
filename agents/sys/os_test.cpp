/*
 * Checks the release reader on files in a temporary directory and on the running kernel, and
 * checks the fixed error's text. Each table case writes its content under the same file name and
 * reads it back. The failure cases compare whole messages, so they depend on the system's wording
 * of the reason.
 */
#include "agents/sys/os.hpp"

#include <gtest/gtest.h>

#include "core/result/testing/assert_ok.hpp"
#include "core/testing/tempdir.hpp"

namespace sys {
namespace {

class OsTest : public ::testing::Test {
 protected:
  std::string write(const std::string& content) { return tmp_.Write("release", content); }
  coretest::TempDir tmp_{"bw-os-test"};
  // Must stay below tmp_: members are initialised in declaration order, and this one takes its
  // path from tmp_.
  const std::string dir_ = tmp_.path();
};

TEST_F(OsTest, ReleaseIsContentUpToFirstNewline) {
  struct Case {
    const char* name;
    const char* content;
    const char* want;
  } const cases[] = {
      {"KernelLine", "5.4.0-91-generic\n", "5.4.0-91-generic"},
      {"NoNewline", "6.1.0", "6.1.0"},
      {"SecondLineIgnored", "6.1.0\nmore\n", "6.1.0"},
      {"Empty", "", ""},
      {"OnlyNewline", "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = readOsRelease(write(c.content));
    EXPECT_OK(r.err);
    EXPECT_EQ(r.value, c.want);
  }
}

TEST_F(OsTest, FailedReadGivesEmptyReleaseAndNamesPath) {
  const auto missing = readOsRelease(dir_ + "/absent");
  ASSERT_TRUE(missing.err);
  EXPECT_EQ(missing.err.message(), "open " + dir_ + "/absent: no such file or directory");
  EXPECT_EQ(missing.value, "");

  // Opening a directory read-only succeeds and only the read is refused, so the message starts
  // with "read" here, not "open".
  const auto directory = readOsRelease(dir_);
  ASSERT_TRUE(directory.err);
  EXPECT_EQ(directory.err.message(), "read " + dir_ + ": is a directory");
  EXPECT_EQ(directory.value, "");
}

TEST_F(OsTest, RunningKernelReleaseReadable) {
  const auto r = GetOsRelease();
  ASSERT_OK(r.err);
  EXPECT_FALSE(r.value.empty());
  EXPECT_EQ(r.value.find('\n'), std::string::npos);
}

TEST_F(OsTest, LoadMakesOsUUIDError) {
  Load();
  EXPECT_TRUE(errOsUUIDUnsupported());
  EXPECT_EQ(errOsUUIDUnsupported().message(), "getOsUUID unsupported");
}

}  // namespace
}  // namespace sys
