/*
 * Runs the namespace probe against real processes and checks the host-name set and the link
 * pattern against fixed values. Forked children supply a second process in the same namespace and
 * one with fewer rights. The children leave through _exit or a signal, so they never return into
 * the test runner.
 */
#include "agents/sys/ps/bindings_linux.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ps {
namespace {

// A child process that waits to be killed; killed and reaped on destruction.
class Child {
 public:
  Child() {
    pid_ = ::fork();
    // The child stays in this branch, so only the parent goes on to run the test body.
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~Child() {
    // After a failed fork pid_ is -1, and kill(-1) would signal every process this one may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

TEST(BindingsTest, OwnNamespaceIsNonZeroAndSharedWithChild) {
  const ns_inode self = getNetNamespaceInode(static_cast<ns_pid>(::getpid()));
  EXPECT_NE(self, 0u);
  Child child;
  ASSERT_GT(child.pid(), 0);
  // A forked child inherits its parent's network namespace, so both inode numbers must agree.
  EXPECT_EQ(getNetNamespaceInode(static_cast<ns_pid>(child.pid())), self);
}

TEST(BindingsTest, NoProcessGivesZero) {
  EXPECT_EQ(getNetNamespaceInode(0), 0u);
  // Above the kernel's largest possible process id.
  EXPECT_EQ(getNetNamespaceInode(4194305), 0u);
  // The id is unsigned and printed in full, so the path holds a 20-digit number that no process
  // has, not "-1".
  EXPECT_EQ(getNetNamespaceInode(UINT64_MAX), 0u);
}

TEST(BindingsTest, NamespaceFileNotFollowableGivesZero) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  const pid_t parent = ::getpid();
  // The switch of user can't be taken back, so it happens in a child. The group goes first,
  // because after setuid the child would no longer have the right to change it.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // As nobody, the root-owned parent's namespace file may not be followed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(getNetNamespaceInode(static_cast<ns_pid>(parent)) == 0 ? 0 : 1);
  }
  // The child reports by exit code: 0 when the probe gave 0, 1 when it gave an inode, 2 when the
  // user could not be changed.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(BindingsTest, UndoActionRunsAnyNumberOfTimes) {
  const ns_inode before = getNetNamespaceInode(static_cast<ns_pid>(::getpid()));
  auto undo = SetDefaultNetNamespace();
  ASSERT_TRUE(undo);
  undo();
  undo();
  SetDefaultNetNamespace();  // and an undo action never run
  EXPECT_EQ(getNetNamespaceInode(static_cast<ns_pid>(::getpid())), before);
}

TEST(BindingsTest, LocalHostNamesHoldTwelveFixedMembers) {
  const HostNames names = newLocalHostNames();
  EXPECT_EQ(names.size(), 12u);
  for (const char* n : {"", "localhost", "localhost.localdomain", "127.0.0.1", "localhost6",
                        "localhost6.localdomain6", "ip6-localhost", "ip6-loopback", "ip6-localnet",
                        "ip6-mcastprefix", "ip6-allnodes", "ip6-allrouters"}) {
    EXPECT_EQ(names.count(n), 1u) << n;
  }
  // Membership is exact and case-sensitive.
  EXPECT_EQ(names.count("LOCALHOST"), 0u);
  EXPECT_EQ(names.count("localhost "), 0u);
}

TEST(BindingsTest, HostNameAddedTrimmedAndLowerCase) {
  HostNames names = newLocalHostNames();
  addLocalHostName(names, " Build-Host.Example\n");
  // Twelve fixed names plus one new one; had trimming or lowering failed, the size would still be
  // 13, so the lookup below checks the stored form.
  EXPECT_EQ(names.size(), 13u);
  EXPECT_EQ(names.count("build-host.example"), 1u);
  EXPECT_EQ(names.count(""), 1u);
  EXPECT_EQ(names.count("localhost"), 1u);
}

TEST(BindingsTest, SocketLinkPatternCapturesInode) {
  const pattern::Pattern re = compileSocketLinkPattern();
  // The pattern is anchored only at the start, so "socket:[7]trailing" matches. It needs at least
  // one digit and then "]" at once, so "socket:[]" and "socket:[12a]" don't.
  struct Case {
    const char* link;
    const char* want;  // nullptr: no match
  } const cases[] = {
      {"socket:[12345]", "12345"},       {"socket:[7]trailing", "7"}, {"socket:[]", nullptr},
      {"socket:[12a]", nullptr},         {"xsocket:[1]", nullptr},    {"pipe:[99]", nullptr},
      {"anon_inode:[eventfd]", nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> m;
    const bool found = re.Match(c.link, &m);
    if (c.want == nullptr) {
      EXPECT_FALSE(found) << c.link;
    } else {
      ASSERT_TRUE(found) << c.link;
      // Entry 0 is the whole match and entry 1 the inode digits.
      ASSERT_EQ(m.size(), 2u) << c.link;
      EXPECT_EQ(m[1], c.want);
    }
  }
}

}  // namespace
}  // namespace ps
