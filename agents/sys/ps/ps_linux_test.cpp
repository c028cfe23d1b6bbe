/*
 * Tests the system probes at three levels: the entry count on real directories, its record walk on
 * hand-made getdents64 batches, and the load steps on a State owned by the test. The fake system
 * answers from plain fields that a test fills first, and counts calls so the test can see what was
 * asked. Real directories are mostly counted twice, through getDentCount and by listing, so that
 * each way checks the other.
 */
#include "agents/sys/ps/ps_linux.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "agents/sys/ps/ps_iostats.hpp"
#include "core/fd/fd.hpp"
#include "core/testing/tempdir.hpp"

namespace ps {
namespace {

// Text in the form of "/proc/<pid>/io". AllProbesSucceed expects it to switch the I/O counters on,
// while a value such as "12x" in EveryFailureAbsorbed must leave them off.
constexpr const char* kUsualIO =
    "rchar: 1\nwchar: 2\nsyscr: 3\nsyscw: 4\nread_bytes: 5\nwrite_bytes: 6\n"
    "cancelled_write_bytes: 7\n";

// What the probes ask of the system, with the answers set by the test.
class FakeSystem final : public ProcSystem {
 public:
  result::Result<std::string> Hostname() override { return hostname; }
  result::Result<std::string> OsRelease() override {
    // Counted so that a test can tell whether EnableNamespaces stopped before reading the release,
    // as it must once an inode is recorded.
    ++releaseReads;
    return release;
  }
  ns_inode NetNamespaceInode(ns_pid of) override {
    ++inodeReads;
    lastPid = of;
    return inode;
  }
  std::int64_t Getpid() override { return pid; }
  std::string ProcRoot() override { return root; }
  // The real getdents64, or the queued batches (then the end of the
  // directory) when `crafted` is set.
  long Getdents(int fd, void* buf, std::size_t len) override {
    ++getdentsCalls;
    // With `crafted` unset this still reaches the kernel, so a test can count the calls made on a
    // real directory.
    if (!crafted) return ::syscall(SYS_getdents64, fd, buf, len);
    // An exhausted queue reads as end of directory, so a case lists only the batches before it.
    if (nextBatch == batches.size()) return 0;
    const Batch& b = batches[nextBatch++];
    // The copy is capped at the caller's buffer, but `n` is reported as it stands. A case can
    // therefore claim more or fewer bytes than it supplies, such as 44 of 48. Empty batches skip
    // memcpy, whose source could then be null.
    if (!b.bytes.empty()) std::memcpy(buf, b.bytes.data(), std::min(b.bytes.size(), len));
    return b.n;
  }

  struct Batch {
    std::vector<unsigned char> bytes;
    long n;  // what the call reports
  };

  result::Result<std::string> hostname{"fake-host", {}};
  result::Result<std::string> release{"5.4.0-91-generic\n", {}};
  ns_inode inode = 4026531993;
  // Also the directory name under `root`: LoadTest places its files at "4242/io" and
  // "4242/fdinfo/".
  std::int64_t pid = 4242;
  // Probes that read files fail unless the test points this at a prepared directory.
  std::string root = "/nonexistent";
  int releaseReads = 0;
  int inodeReads = 0;
  ns_pid lastPid = 0;
  bool crafted = false;
  std::vector<Batch> batches;
  std::size_t nextBatch = 0;
  int getdentsCalls = 0;
};

// ---- getDentCount on real directories ----

TEST(DentCountTest, DotEntriesOnlyCountZeroBothWays) {
  // An empty directory still lists "." and "..", so two entries less two gives 0.
  coretest::TempDir dir;
  EXPECT_EQ(countDescriptors(dir.path(), true, RealProcSystem()), 0u);
  EXPECT_EQ(countDescriptors(dir.path(), false, RealProcSystem()), 0u);
}

TEST(DentCountTest, CountsEntriesLessDotEntries) {
  coretest::TempDir dir;
  // Five files, one subdirectory and the two dot entries make 8, less two is 6: a subdirectory
  // counts like a file.
  for (int i = 0; i < 5; ++i) dir.Write(std::string("f").append(std::to_string(i)), "");
  dir.Mkdir("sub");
  EXPECT_EQ(countDescriptors(dir.path(), true, RealProcSystem()), 6u);
  EXPECT_EQ(countDescriptors(dir.path(), false, RealProcSystem()), 6u);
}

TEST(DentCountTest, NotADirectoryGivesZero) {
  coretest::TempDir dir;
  const std::string file = dir.Write("plain", "text");
  // Opening a plain file succeeds, so the failure has to come from getdents64 itself. Descriptor
  // -1 then covers one that was never open.
  sysio::UniqueFd fd(::open(file.c_str(), O_RDONLY));
  ASSERT_TRUE(fd);
  EXPECT_EQ(getDentCount(fd.get(), RealProcSystem()), 0u);
  EXPECT_EQ(getDentCount(-1, RealProcSystem()), 0u);
  EXPECT_EQ(countDescriptors(file, true, RealProcSystem()), 0u);
  EXPECT_EQ(countDescriptors(file, false, RealProcSystem()), 0u);
  EXPECT_EQ(countDescriptors(dir.path() + "/absent", true, RealProcSystem()), 0u);
  EXPECT_EQ(countDescriptors(dir.path() + "/absent", false, RealProcSystem()), 0u);
}

TEST(DentCountTest, LargeDirectoryCountedAcrossBatches) {
  coretest::TempDir dir;
  constexpr int kFiles = 3000;
  // Close to the usual 255-byte limit for a name, to fill batches with few files: 3000 * 270 is
  // 810,000 bytes, above three buffers of 262,144 (786,432).
  constexpr std::size_t kNameLen = 250;
  // Each record takes at least 19 bytes plus the name and its zero.
  static_assert(kFiles * (19 + kNameLen + 1) > 3 * kDentBufferSize);
  for (int i = 0; i < kFiles; ++i) {
    std::string name = std::to_string(i);
    // Pads with letters after the digits, so names stay distinct: "1nnn..." and "10nn..." differ
    // at the second character.
    name.resize(kNameLen, 'n');
    sysio::UniqueFd fd(::open((dir.path() + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600));
    ASSERT_TRUE(fd) << std::strerror(errno);
  }
  sysio::UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(fd);
  // `crafted` stays false: the records are real and only the number of calls is observed.
  FakeSystem sys;
  EXPECT_EQ(getDentCount(fd.get(), sys), static_cast<unsigned>(kFiles));
  // At least four full batches and the call that finds the end.
  EXPECT_GE(sys.getdentsCalls, 5);
  EXPECT_EQ(countDescriptors(dir.path(), false, RealProcSystem()),
            static_cast<std::uint32_t>(kFiles));
}

TEST(DentCountTest, OwnDescriptorsCountedBothWays) {
  const std::string fdinfo = "/proc/" + std::to_string(::getpid()) + "/fdinfo/";
  const auto viaDents = countDescriptors(fdinfo, true, RealProcSystem());
  // Stdin, stdout, stderr and the directory itself at least.
  EXPECT_GE(viaDents, 4u);
  // Each way holds the directory open while counting, so both see the same extra descriptor. The
  // counts would differ if the first call left its own open.
  EXPECT_EQ(countDescriptors(fdinfo, false, RealProcSystem()), viaDents);
  EXPECT_GE(
      getFileDescriptorCount(static_cast<std::uint32_t>(::getpid()), state(), RealProcSystem()),
      4u);
  // One above 4194304, the highest pid limit Linux allows, so no process can have this number.
  EXPECT_EQ(getFileDescriptorCount(4194305, state(), RealProcSystem()), 0u);
}

// ---- getDentCount's record walk on crafted batches ----

// A batch of records with the given lengths; the length sits at offset 16.
std::vector<unsigned char> records(std::initializer_list<std::uint16_t> lengths) {
  // Lengths must be at least 18, or the two-byte length at offset 16 would not fit inside its
  // record. The remaining bytes are filler.
  std::vector<unsigned char> b;
  for (std::uint16_t len : lengths) {
    const std::size_t at = b.size();
    b.resize(at + len, 'r');
    std::memcpy(b.data() + at + 16, &len, sizeof len);
  }
  return b;
}

TEST(DentCountTest, RecordWalkRejectsEveryMalformedBatch) {
  using Batch = FakeSystem::Batch;
  const auto batch = [](std::initializer_list<std::uint16_t> lengths) {
    auto b = records(lengths);
    // Taken before the vector is moved into the Batch, because a moved-from vector no longer has a
    // dependable size.
    const long n = static_cast<long>(b.size());
    return Batch{std::move(b), n};
  };
  // Three cases turn on exact sizes. Lengths 24, 24, 32 reported as 72 bytes leave 24 for the
  // third record, which still counts: 3 - 2 = 1. Two records of 24 reported as 44 leave only 20
  // for the second, so the whole count is 0. A record of length zero must end the walk, which
  // could otherwise never advance.
  struct Case {
    const char* name;
    std::vector<Batch> batches;  // then end of directory
    // Entries less two, summed over batches: 3 + 2 - 2 = 3. A single record gives 0 and does not
    // wrap below zero, and a failure in a later batch discards what earlier ones counted.
    unsigned want;
  } const cases[] = {
      {"Empty", {}, 0},
      {"TwoRecordsAreDotEntries", {batch({24, 24})}, 0},
      {"OneRecordStaysZero", {batch({24})}, 0},
      {"CountCarriedAcrossBatches", {batch({24, 24, 32}), batch({40, 24})}, 3},
      {"LastRecordMayEndPastBatch", {{records({24, 24, 32}), 72}}, 1},
      {"CallFails", {{{}, -1}}, 0},
      {"BatchOfTwentyBytes", {{records({20}), 20}}, 0},
      {"BatchLargerThanBuffer", {{records({24}), static_cast<long>(kDentBufferSize) + 1}}, 0},
      {"RecordOfTwentyBytes", {batch({24, 20, 24})}, 0},
      {"RecordOfZeroBytes", {{std::vector<unsigned char>(48, 0), 48}}, 0},
      {"FewerThan21BytesLeft", {{records({24, 24}), 44}}, 0},
      {"FailureInLaterBatch", {batch({24, 24, 24}), {{}, -1}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem sys;
    sys.crafted = true;
    sys.batches = c.batches;
    // The descriptor number is arbitrary, since queued batches ignore it.
    EXPECT_EQ(getDentCount(3, sys), c.want);
  }
}

// ---- namespaces and the load sequence ----

TEST(NamespacesTest, RecordsInodeOfProcessOneFromRelease3) {
  struct Case {
    const char* name;
    result::Result<std::string> release;
    ns_inode want;
  } const cases[] = {
      {"Release5WithNewline", {"5.4.0-91-generic\n", {}}, 4026531993},
      {"ExactlyThree", {"3.0.0", {}}, 4026531993},
      {"Release2", {"2.6.32-754.el6.x86_64", {}}, 0},
      {"Unparsable", {"linux", {}}, 0},
      {"ReadFails", {"", result::Error::New("open: denied")}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem sys;
    sys.release = c.release;
    State s;
    EnableNamespaces(s, sys);
    EXPECT_EQ(s.initNetNamespaceInode, c.want);
    // A release that is too old, unparsable or unreadable must stop the step before the inode is
    // read at all.
    EXPECT_EQ(sys.inodeReads, c.want != 0 ? 1 : 0);
    if (c.want != 0) {
      EXPECT_EQ(sys.lastPid, 1u);
    }
  }
}

TEST(NamespacesTest, SecondCallReadsNothingOnceRecorded) {
  FakeSystem sys;
  State s;
  EnableNamespaces(s, sys);
  EnableNamespaces(s, sys);
  EXPECT_EQ(sys.releaseReads, 1);
  EXPECT_EQ(s.initNetNamespaceInode, 4026531993u);
}

TEST(NamespacesTest, ZeroInodeIsTriedAgain) {
  FakeSystem sys;
  // Zero doubles as "not recorded", so a failed inode read leaves the state open to another
  // attempt, and the release is read twice.
  sys.inode = 0;
  State s;
  EnableNamespaces(s, sys);
  EnableNamespaces(s, sys);
  EXPECT_EQ(sys.releaseReads, 2);
  EXPECT_EQ(s.initNetNamespaceInode, 0u);
}

// GoogleTest builds a new fixture for each test, so each gets a new State. That matters because
// Load does its work only once per State.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override { sys_.root = dir_.path(); }
  std::string procFile(const std::string& name) { return std::to_string(sys_.pid) + "/" + name; }
  coretest::TempDir dir_;
  FakeSystem sys_;
  State state_;
};

TEST_F(LoadTest, AllProbesSucceed) {
  // The space, capitals and newline must be gone from the recorded name, "fake-host.example".
  sys_.hostname = {" Fake-Host.Example\n", {}};
  dir_.Write(procFile("io"), kUsualIO);
  for (const char* fd : {"0", "1", "2"}) dir_.Write(procFile("fdinfo/") + fd, "pos: 0\n");
  Load(state_, sys_);
  EXPECT_EQ(state_.localHostNames.size(), 13u);
  EXPECT_EQ(state_.localHostNames.count("fake-host.example"), 1u);
  EXPECT_EQ(state_.localHostNames.count(""), 1u);
  EXPECT_TRUE(state_.socketLinkPattern.Match("socket:[1]"));
  EXPECT_EQ(state_.initNetNamespaceInode, 4026531993u);
  EXPECT_TRUE(state_.ioStatsAvailable);
  EXPECT_TRUE(state_.dentCountAvailable);
}

TEST_F(LoadTest, EveryFailureAbsorbed) {
  sys_.hostname = {"", result::Error::New("gethostname: failed")};
  sys_.release = {"2.6.32-754.el6.x86_64", {}};
  dir_.Write(procFile("io"), "rchar: 12x\n");
  // An empty directory counts as 0, which is also what a failure gives, so the probe cannot take
  // it as proof that counting works.
  dir_.Mkdir(procFile("fdinfo"));
  Load(state_, sys_);
  EXPECT_EQ(state_.localHostNames, newLocalHostNames());
  // Namespaces are examined even without a host name.
  EXPECT_EQ(sys_.releaseReads, 1);
  EXPECT_EQ(state_.initNetNamespaceInode, 0u);
  EXPECT_FALSE(state_.ioStatsAvailable);
  EXPECT_FALSE(state_.dentCountAvailable);
}

TEST_F(LoadTest, MissingProcFilesLeaveFlagsFalse) {
  Load(state_, sys_);
  EXPECT_EQ(state_.localHostNames.count("fake-host"), 1u);
  EXPECT_FALSE(state_.ioStatsAvailable);
  EXPECT_FALSE(state_.dentCountAvailable);
}

TEST(PsLoadTest, RealLoadAgreesWithDirectProbes) {
  Load();
  Load();  // runs once
  const State& s = state();
  EXPECT_GE(s.localHostNames.size(), 12u);
  EXPECT_EQ(s.localHostNames.count("ip6-allrouters"), 1u);
  BufferedReader reader;
  // Compared with a direct read instead of a fixed value, because whether the counters are
  // readable depends on the machine running the test.
  EXPECT_EQ(s.ioStatsAvailable, !ReadIOStats(::getpid(), reader).err);
  EXPECT_TRUE(s.dentCountAvailable);
  // Whatever was recorded is process 1's namespace, or nothing.
  if (s.initNetNamespaceInode != 0) {
    EXPECT_EQ(s.initNetNamespaceInode, getNetNamespaceInode(1));
  }
}

}  // namespace
}  // namespace ps
