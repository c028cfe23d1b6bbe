/*
 * Tests the self-check on a real temporary file whose mode each test sets with chmod. The
 * permission tests call CheckExePermissions with the real system, while the checkSelf tests use a
 * fake that supplies user ids and a path but still runs the real stat. The last test calls Load
 * and looks at the path of the running test binary. Messages are compared in full, so a change of
 * wording in the checks must be made here as well.
 */
#include "agents/bw-dump/client/client.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "agents/bw-dump/client/testing/fake_self_check_system.hpp"
#include "core/result/testing/assert_ok.hpp"
#include "core/testing/tempdir.hpp"

namespace client {
namespace {

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops before writing when no temporary directory could be made; a fatal failure in SetUp
    // also keeps the test body from running.
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
    path_ = tmp_.Write("bw-dump", "#!/bin/true\n");
  }
  // A failed assertion here leaves only this helper, not the test that called it.
  void Chmod(mode_t mode) { ASSERT_EQ(::chmod(path_.c_str(), mode), 0); }
  std::string Q(const std::string& s) { return "\"" + s + "\""; }

  coretest::TempDir tmp_{"bw-client-test"};
  std::string dir_, path_;
};

TEST_F(ClientTest, StrictModeAcceptsOnly0500) {
  struct Case {
    mode_t mode;
    const char* perms;  // empty: accepted
  };
  // 04500 and 01500 pass because only the nine rwx bits are compared. 0400 is refused although it
  // grants less, since strict mode demands equality.
  const Case cases[] = {
      {0500, ""},          {04500, ""},         {01500, ""},
      {0555, "r-xr-xr-x"}, {0700, "rwx------"}, {0400, "r--------"},
  };
  for (const Case& c : cases) {
    Chmod(c.mode);
    result::Error err = CheckExePermissions(path_, true, RealSelfCheckSystem());
    if (*c.perms == '\0') {
      EXPECT_OK(err) << std::oct << c.mode;
    } else {
      EXPECT_EQ(err.message(), "File permissions for " + Q(path_) + " are " + Q(c.perms) +
                                   " and expected \"r-x------\"")
          << std::oct << c.mode;
    }
  }
}

TEST_F(ClientTest, LooseModeRefusesOnlyPermissionsBeyondTheReference) {
  struct Case {
    mode_t mode;
    const char* perms;  // empty: accepted
  };
  // 0754 is the reference itself, and 0750 and 0400 lie within it. 0775 adds write for the group
  // and 0756 adds write for others, so both are refused.
  const Case cases[] = {
      {0750, ""}, {0400, ""}, {0754, ""}, {0775, "rwxrwxr-x"}, {0756, "rwxr-xrw-"}};
  for (const Case& c : cases) {
    Chmod(c.mode);
    result::Error err = CheckExePermissions(path_, false, RealSelfCheckSystem());
    if (*c.perms == '\0') {
      EXPECT_OK(err) << std::oct << c.mode;
    } else {
      EXPECT_EQ(err.message(), "File permissions for " + Q(path_) + " are " + Q(c.perms) +
                                   " and that's more permissive than \"rwxr-xr--\"");
    }
  }
}

TEST_F(ClientTest, MissingFileAndQuotedPath) {
  // The quotes in the name show that the outer message escapes the path, while the inner stat
  // error carries it as it is.
  const std::string gone = dir_ + "/gone \"x\"";
  EXPECT_EQ(CheckExePermissions(gone, true, RealSelfCheckSystem()).message(),
            "Could not stat() file \"" + dir_ + "/gone \\\"x\\\"\": stat " + gone +
                ": no such file or directory");
}

using fake::FakeSelfCheckSystem;

TEST_F(ClientTest, CheckSelfRefusesRootInAnyOfTheThreeIdsBeforeLookingAtTheFile) {
  struct Case {
    const char* name;
    uid_t real, effective, saved;
    bool refused;
  };
  const Case cases[] = {
      {"real 0", 0, 1000, 1000, true},     {"effective 0", 1000, 0, 1000, true},
      {"saved 0", 1000, 1000, 0, true},    {"all 0", 0, 0, 0, true},
      {"none 0", 1000, 1001, 1002, false},
  };
  // A file that fails the permission check: a refusal must come first.
  Chmod(0555);
  FakeSelfCheckSystem sys;
  sys.path = path_;
  // The fake is shared by all cases, so each one sets all three ids. In the accepted case the
  // file's own error proves that the check went past the ids.
  for (const Case& c : cases) {
    sys.real = c.real;
    sys.effective = c.effective;
    sys.saved = c.saved;
    if (c.refused) {
      EXPECT_EQ(checkSelf(sys).message(), "bw-dump must not run as root") << c.name;
    } else {
      EXPECT_EQ(checkSelf(sys).message(), "File permissions for " + Q(path_) +
                                              " are \"r-xr-xr-x\" and expected \"r-x------\"")
          << c.name;
    }
  }

  // Ids that can't be read count as a refusal too.
  sys.idsErrno = EFAULT;
  EXPECT_EQ(checkSelf(sys).message(), "getresuid failed: bad address");
}

TEST_F(ClientTest, CheckSelfChecksTheFileOfAnOrdinaryUser) {
  Chmod(0500);
  FakeSelfCheckSystem sys;
  sys.path = path_;
  EXPECT_FALSE(checkSelf(sys));
  Chmod(0555);
  EXPECT_EQ(checkSelf(sys).message(),
            "File permissions for " + Q(path_) + " are \"r-xr-xr-x\" and expected \"r-x------\"");

  // The stored path error must be returned before stat is tried on the empty path, whose failure
  // would give a different message.
  sys.path = "";
  sys.pathErr = result::Error::New("readlink /proc/self/exe: permission denied");
  EXPECT_EQ(checkSelf(sys).message(),
            "Could not find executable name: readlink /proc/self/exe: permission denied");
}

TEST_F(ClientTest, LoadReadsTheRunningExecutable) {
  // Fills the same process-wide object that RealSelfCheckSystem returns. The check below relies on
  // the test executable having "driver_test" in its path.
  Load();
  EXPECT_OK(ExePathError());
  EXPECT_NE(ExePath().find("driver_test"), std::string::npos) << ExePath();
}

}  // namespace
}  // namespace client
