#include "agents/bw-dump/stdfds.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bwdump {
namespace {

// A descriptor table: open() hands out the lowest free number, as the
// kernel does, and every call is noted.
class FakeSys : public DescriptorSys {
 public:
  std::set<int> open_;
  bool devNull = true;  // whether /dev/null can be opened
  std::vector<std::string> calls;

  bool isOpen(int fd) override { return open_.count(fd) != 0; }
  int open(const char* path, int flags) override {
    calls.push_back("open " + std::string(path) + " " + flagText(flags));
    if (std::string(path) == "/dev/null" && !devNull) return -1;
    int fd = 0;
    while (open_.count(fd) != 0) ++fd;
    open_.insert(fd);
    return fd;
  }
  int dup2(int from, int to) override {
    calls.push_back("dup2 " + std::to_string(from) + " " + std::to_string(to));
    open_.insert(to);
    return to;
  }
  int close(int fd) override {
    calls.push_back("close " + std::to_string(fd));
    open_.erase(fd);
    return 0;
  }

  static std::string flagText(int flags) {
    if (flags == O_RDONLY) return "r";
    if (flags == O_WRONLY) return "w";
    if (flags == (O_PATH | O_DIRECTORY)) return "path";
    return std::to_string(flags);
  }
};

TEST(StandardDescriptorsTest, EveryClosedOneIsOpenedOnDevNullAndOpenOnesAreLeftAlone) {
  for (unsigned closed = 0; closed < 8; ++closed) {
    FakeSys sys;
    sys.open_ = {3, 4};  // others the process may have been given
    for (int fd = 0; fd <= 2; ++fd)
      if ((closed & (1u << fd)) == 0) sys.open_.insert(fd);
    std::vector<std::string> want;
    for (int fd = 0; fd <= 2; ++fd)
      if ((closed & (1u << fd)) != 0)
        want.push_back(fd == 0 ? "open /dev/null r" : "open /dev/null w");

    EXPECT_EQ(openStandardDescriptors(sys), closed) << "closed set " << closed;
    EXPECT_EQ(sys.calls, want) << "closed set " << closed;
    EXPECT_EQ(sys.open_, (std::set<int>{0, 1, 2, 3, 4})) << "closed set " << closed;
  }
}

TEST(StandardDescriptorsTest, WithoutDevNullTheNumberIsStillTaken) {
  FakeSys sys;
  sys.devNull = false;
  sys.open_ = {0};
  EXPECT_EQ(openStandardDescriptors(sys), 6u);
  EXPECT_EQ(sys.calls, (std::vector<std::string>{"open /dev/null w", "open / path",
                                                 "open /dev/null w", "open / path"}));
  EXPECT_EQ(sys.open_, (std::set<int>{0, 1, 2}));
}

TEST(StandardDescriptorsTest, ADescriptorThatLandsElsewhereIsMovedToItsNumber) {
  // A new descriptor normally gets the lowest free number; one that lands
  // elsewhere is moved into place and the extra number closed again.
  class HighSys : public FakeSys {
   public:
    int open(const char* path, int flags) override {
      calls.push_back("open " + std::string(path) + " " + flagText(flags));
      open_.insert(7);
      return 7;
    }
  } sys;
  sys.open_ = {0, 2};
  EXPECT_EQ(openStandardDescriptors(sys), 2u);
  EXPECT_EQ(sys.calls, (std::vector<std::string>{"open /dev/null w", "dup2 7 1", "close 7"}));
  EXPECT_EQ(sys.open_, (std::set<int>{0, 1, 2}));
}

// The real calls, in a child with some of 0, 1 and 2 closed: afterwards each
// of them is /dev/null, opened for reading (0) or writing (1, 2), and the
// descriptors that were open are the same files as before.
TEST(StandardDescriptorsTest, RealCallsOpenDevNullInTheClosedPlaces) {
  struct stat devNull {};
  ASSERT_EQ(::stat("/dev/null", &devNull), 0);
  for (unsigned closed = 1; closed < 8; ++closed) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Open ones are pipes, so they can't be taken for /dev/null.
      for (int fd = 0; fd <= 2; ++fd) {
        int p[2];
        if (::pipe(p) != 0 || ::dup2(p[fd == 0 ? 0 : 1], fd) != fd) _exit(20);
        ::close(p[0]);
        ::close(p[1]);
      }
      for (int fd = 0; fd <= 2; ++fd)
        if ((closed & (1u << fd)) != 0) ::close(fd);
      const auto others = [] {
        std::uint64_t open = 0;
        for (int fd = 3; fd < 64; ++fd)
          if (::fcntl(fd, F_GETFD) != -1) open |= std::uint64_t{1} << fd;
        return open;
      };
      const std::uint64_t before = others();
      if (openStandardDescriptors(RealDescriptorSys()) != closed) _exit(21);
      for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) _exit(30 + fd);
        const bool isNull = S_ISCHR(st.st_mode) && st.st_rdev == devNull.st_rdev;
        if (isNull != ((closed & (1u << fd)) != 0)) _exit(40 + fd);
        const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
        if (isNull && mode != (fd == 0 ? O_RDONLY : O_WRONLY)) _exit(50 + fd);
      }
      // Nothing else was left open by the step.
      if (others() != before) _exit(60);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "closed set " << closed;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "closed set " << closed;
  }
}

}  // namespace
}  // namespace bwdump
