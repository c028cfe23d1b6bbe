#include "agents/bw-dump/client/client.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace client {
namespace {

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bw-client-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/bw-dump";
    std::ofstream(path_) << "#!/bin/true\n";
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
    SetGeteuidForTest([] { return static_cast<unsigned>(::geteuid()); });
  }
  void Chmod(mode_t mode) { ASSERT_EQ(::chmod(path_.c_str(), mode), 0); }
  std::string Q(const std::string& s) { return "\"" + s + "\""; }

  std::string dir_, path_;
};

TEST_F(ClientTest, StrictModeAcceptsOnly0500) {
  struct Case {
    mode_t mode;
    const char* perms;  // empty: accepted
  };
  const Case cases[] = {
      {0500, ""}, {04500, ""}, {01500, ""}, {0555, "r-xr-xr-x"}, {0700, "rwx------"}, {0400, "r--------"},
  };
  for (const Case& c : cases) {
    Chmod(c.mode);
    result::Error err = CheckExePermissions(path_, true);
    if (*c.perms == '\0') {
      EXPECT_FALSE(err) << std::oct << c.mode << ": " << err.message();
    } else {
      EXPECT_EQ(err.message(),
                "File permissions for " + Q(path_) + " are " + Q(c.perms) + " and expected \"r-x------\"")
          << std::oct << c.mode;
    }
  }
}

TEST_F(ClientTest, LooseModeRefusesOnlyPermissionsBeyondTheReference) {
  struct Case {
    mode_t mode;
    const char* perms;  // empty: accepted
  };
  const Case cases[] = {{0750, ""}, {0400, ""}, {0754, ""}, {0775, "rwxrwxr-x"}, {0756, "rwxr-xrw-"}};
  for (const Case& c : cases) {
    Chmod(c.mode);
    result::Error err = CheckExePermissions(path_, false);
    if (*c.perms == '\0') {
      EXPECT_FALSE(err) << std::oct << c.mode;
    } else {
      EXPECT_EQ(err.message(), "File permissions for " + Q(path_) + " are " + Q(c.perms) +
                                   " and that's more permissive than \"rwxr-xr--\"");
    }
  }
}

TEST_F(ClientTest, MissingFileAndQuotedPath) {
  const std::string gone = dir_ + "/gone \"x\"";
  EXPECT_EQ(CheckExePermissions(gone, true).message(),
            "Could not stat() file \"" + dir_ + "/gone \\\"x\\\"\": stat " + gone + ": No such file or directory");
}

TEST_F(ClientTest, CheckSelfRefusesRootBeforeLookingAtTheFile) {
  Chmod(0500);
  SetExePathForTest(path_, {});
  SetGeteuidForTest([] { return 0u; });
  EXPECT_EQ(checkSelf().message(), "bw-dump must not run as root");

  SetGeteuidForTest([] { return 1000u; });
  EXPECT_FALSE(checkSelf());
  Chmod(0555);
  EXPECT_EQ(checkSelf().message(),
            "File permissions for " + Q(path_) + " are \"r-xr-xr-x\" and expected \"r-x------\"");

  SetExePathForTest("", result::Error::New("readlink /proc/self/exe: Permission denied"));
  EXPECT_EQ(checkSelf().message(), "Could not find executable name: readlink /proc/self/exe: Permission denied");
}

TEST_F(ClientTest, LoadReadsTheRunningExecutable) {
  Load();
  EXPECT_FALSE(ExePathError());
  EXPECT_NE(ExePath().find("client_test"), std::string::npos) << ExePath();
}

}  // namespace
}  // namespace client
