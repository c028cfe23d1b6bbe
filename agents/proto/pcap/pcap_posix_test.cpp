/*
 * Checks savefile output at two levels. A scripted fake libpcap logs its calls, which pins down
 * the order of steps in DumpFopen, where each failure stops it, and how Dump flushes and ends. The
 * real libpcap, reading a small savefile, then shows which bytes reach a pipe, and setnonblock_fd
 * is tried on real descriptors. The pipes are filled and drained by the same thread, so a test's
 * output must fit into the pipe's capacity or the write would block for good.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/proto/pcap/pcap.hpp"
#include "agents/proto/pcap/testing/fake_libpcap.hpp"
#include "agents/proto/pcap/testing/savefile.hpp"
#include "core/result/testing/assert_ok.hpp"
#include "core/testing/tempdir.hpp"

namespace bwpcap {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Both ends of a pipe, closed on every way out.
struct Pipe {
  // If pipe fails, both descriptors stay -1 and the destructor closes nothing.
  Pipe() {
    int fds[2] = {-1, -1};
    if (::pipe(fds) == 0) {
      readFd = fds[0];
      writeFd = fds[1];
    }
  }
  ~Pipe() {
    if (readFd >= 0) ::close(readFd);
    if (writeFd >= 0) ::close(writeFd);
  }
  // A copy would close the same two descriptors a second time.
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Everything the pipe holds now, without waiting.
  std::string drain() const {
    std::string out;
    char buf[4096];
    pollfd ready{readFd, POLLIN, 0};
    // The zero timeout ends the loop once the pipe is empty; a plain read would block there while
    // the write end is open. After the write end closes, poll still reports the pipe ready and
    // read returns 0, hence the break.
    while (::poll(&ready, 1, 0) == 1) {
      const ssize_t n = ::read(readFd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

  int readFd = -1;
  int writeFd = -1;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies the bytes because `at` need not be aligned, and reads them in host order, the order
// libpcap writes. The caller makes sure that four bytes exist at `at`.
std::uint32_t u32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}
std::uint16_t u16(const std::string& bytes, std::size_t at) {
  std::uint16_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// Savefile output through the fake libpcap.

class DumpFopenTest : public ::testing::Test {
 protected:
  // Create already logs "create eth0", so the full call lists below begin with it.
  void SetUp() override {
    auto [h, err] = Pcap::Create("eth0", api_);
    ASSERT_OK(err);
    h_ = std::move(h);
  }

  // Declared before the handle so that it is destroyed after it: the handle's destructor releases
  // the capture through this object.
  fake::FakeLibpcap api_;
  std::unique_ptr<Pcap> h_;
};

TEST_F(DumpFopenTest, RunsStepsInOrderAndReturnsWriter) {
  // O_APPEND is there to be kept: only O_NONBLOCK may be missing from the flags written back.
  api_.flags = O_WRONLY | O_NONBLOCK | O_APPEND;
  api_.dlt = 1;
  auto [writer, err] = h_->DumpFopen(1);
  ASSERT_OK(err);
  EXPECT_EQ(writer, api_.writer());
  EXPECT_EQ(h_->datalinkType, 1);
  EXPECT_NE(api_.vbufBuffer(), nullptr);
  const std::string blocking = fmt::format("setfl 1 {:#x}", O_WRONLY | O_APPEND);
  // The flag is cleared twice, before fdopen and again once the header is flushed, so the same
  // getfl and setfl pair appears at both places.
  EXPECT_THAT(api_.calls(), ElementsAre("create eth0", "getfl 1", blocking, "fdopen 1 wb",
                                        "lock_by_caller", "setvbuf full 65536", "dump_fopen",
                                        "fflush", "getfl 1", blocking, "datalink"));
  EXPECT_EQ(api_.lastSetFlags(), O_WRONLY | O_APPEND);
}

struct DumpFopenFailure {
  const char* name;
  const char* error;
  const char* lastCall;  // the call log ends here
};

class DumpFopenFailureTest : public DumpFopenTest,
                             public ::testing::WithParamInterface<DumpFopenFailure> {};

TEST_P(DumpFopenFailureTest, StopsAtFailingStepWithFixedText) {
  const DumpFopenFailure& c = GetParam();
  // The case name selects the one fault to inject; the other steps of the fake keep succeeding.
  const std::string name = c.name;
  int fd = 1;
  if (name == "NoFile") fd = -1;
  // The value is the number of the call that fails: 1 hits the switch before fdopen, 2 the one
  // after the header.
  if (name == "FirstGetfl") api_.getflFailAt = 1;
  if (name == "FirstSetfl") api_.setflFailAt = 1;
  if (name == "Fdopen") api_.fdopenFails = true;
  if (name == "WriterCreation") api_.dumpFopenFails = true;
  // DumpFopen keeps this status and reports it only after the writer exists and the header is
  // flushed, so the log ends at "fflush" rather than at setvbuf.
  if (name == "Setvbuf") api_.status["setvbuf"] = -1;
  // Shares its error text with WriterCreation; only the last call, "fflush" against "dump_fopen",
  // tells the two apart.
  if (name == "HeaderFlush") api_.status["fflush"] = EOF;
  if (name == "SecondGetfl") api_.getflFailAt = 2;
  if (name == "SecondSetfl") api_.setflFailAt = 2;
  if (name == "NegativeLinkType") api_.dlt = -1;

  auto [writer, err] = h_->DumpFopen(fd);
  EXPECT_EQ(writer, nullptr);
  EXPECT_EQ(err.message(), c.error);
  const std::vector<std::string> calls = api_.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), c.lastCall);
  // Only the link-type failure releases the capture.
  const bool released = name == "NegativeLinkType";
  EXPECT_EQ(h_->capture() == nullptr, released);
  // The handle is still alive here, so a close made by its destructor is not in the count.
  EXPECT_EQ(api_.count("close"), released ? 1 : 0);
}

// In the setfl rows, 0x8002 is what remains of the fake's default flags once DumpFopen has cleared
// O_NONBLOCK.
INSTANTIATE_TEST_SUITE_P(
    Steps, DumpFopenFailureTest,
    ::testing::Values(DumpFopenFailure{"NoFile", "setnonblock_fd(1) failed", "getfl -1"},
                      DumpFopenFailure{"FirstGetfl", "setnonblock_fd(1) failed", "getfl 1"},
                      DumpFopenFailure{"FirstSetfl", "setnonblock_fd(1) failed", "setfl 1 0x8002"},
                      DumpFopenFailure{"Fdopen", "fdopen failed", "fdopen 1 wb"},
                      DumpFopenFailure{"WriterCreation", "pcap_dump_fopen failed", "dump_fopen"},
                      DumpFopenFailure{"Setvbuf", "setvbuf failed", "fflush"},
                      DumpFopenFailure{"HeaderFlush", "pcap_dump_fopen failed", "fflush"},
                      DumpFopenFailure{"SecondGetfl", "setnonblock_fd(2) failed", "getfl 1"},
                      DumpFopenFailure{"SecondSetfl", "setnonblock_fd(2) failed", "setfl 1 0x8002"},
                      DumpFopenFailure{"NegativeLinkType", "invalid DLT -1", "close"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DumpFopenTest, DumpFlushesEveryBatchAndEndsLikePcapLoop) {
  // Two packets, a read timeout, one packet, then a capture error.
  api_.dispatchResults = {2, 0, 1, -1};
  h_->Dump(api_.writer());
  // "offline" appears once because do_dump asks only after a 0: the 2 and the 1 carry on without
  // it, and the -1 ends the loop, though only after its flush.
  EXPECT_THAT(api_.calls(),
              ElementsAre("create eth0", "dispatch -1", "dump 60", "dump 61", "dump_flush",
                          "dispatch -1", "dump_flush", "offline", "dispatch -1", "dump 60",
                          "dump_flush", "dispatch -1", "dump_flush"));
}

TEST_F(DumpFopenTest, DumpOfSavefileEndsAtItsEnd) {
  api_.setOffline(true);
  // The same 0 that meant a timeout on the live capture above is the end of the file here, so the
  // loop stops after two rounds, the empty one flushed too.
  api_.dispatchResults = {3, 0};
  h_->Dump(api_.writer());
  EXPECT_EQ(api_.count("dispatch"), 2);
  EXPECT_EQ(api_.count("dump_flush"), 2);
  EXPECT_EQ(api_.count("dump"), 3);
}

TEST_F(DumpFopenTest, DumpEndsAfterStopRequestStatus) {
  // -2 is libpcap's PCAP_ERROR_BREAK. The 5 behind it must stay unused, which the count of two
  // dispatches shows.
  api_.dispatchResults = {1, -2, 5};
  h_->Dump(api_.writer());
  EXPECT_EQ(api_.count("dispatch"), 2);
  EXPECT_EQ(api_.count("dump_flush"), 2);
}

TEST_F(DumpFopenTest, DumpOnReleasedHandleDoesNothing) {
  h_->Close();
  h_->Dump(api_.writer());
  EXPECT_EQ(api_.count("dispatch"), 0);
}

// setnonblock_fd on real descriptors.

TEST(SetnonblockFdTest, SetsAndClearsOnlyNonBlockingFlag) {
  coretest::TempDir dir;
  const std::string path = dir.Path("f");
  // O_APPEND is set so the checks can see that another flag survives both switches.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(setnonblock_fd(fd, 1, RealLibpcap()), 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_NONBLOCK | O_APPEND);
  EXPECT_EQ(setnonblock_fd(fd, 0, RealLibpcap()), 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
  ::close(fd);
  // Nothing opens a file after the close, so the number is still invalid and reading its flags
  // fails.
  EXPECT_EQ(setnonblock_fd(fd, 0, RealLibpcap()), -1);
  EXPECT_EQ(setnonblock_fd(-1, 0, RealLibpcap()), -1);
}

// The whole savefile path with the real libpcap, reading a savefile instead
// of an interface so that no privileges are needed.

class SavefileLibpcapTest : public ::testing::Test {
 protected:
  // Writes the source first, since the capture is made from that path. Call it once per test: a
  // second call would replace `api_` while the first handle still uses it.
  std::unique_ptr<Pcap> open(const std::vector<fake::Frame>& packets, int snaplen) {
    source_ = dir_.Path("in.pcap");
    EXPECT_TRUE(fake::WriteSavefile(source_, DLT_EN10MB, snaplen, packets));
    api_ = std::make_unique<fake::OfflineLibpcap>(source_);
    auto [h, err] = Pcap::Create("savefile", *api_);
    EXPECT_OK(err);
    return std::move(h);
  }

  // Opens the writer on a descriptor of its own; the test closes it at the
  // end, which production never does.
  pcap_dumper_t* dumpFopen(Pcap& h, int fd) {
    // pcap_dump_close also closes the stream's descriptor. The duplicate keeps that apart from the
    // one Pipe closes itself.
    auto [writer, err] = h.DumpFopen(::dup(fd));
    EXPECT_OK(err);
    writers_.push_back(writer);
    return writer;
  }

  // Runs after the test body, when its Pipe is already closed. Bytes still buffered would now go
  // to a pipe without a reader; DumpFopen and Dump flush before they return, so none are left.
  void TearDown() override {
    for (pcap_dumper_t* w : writers_) {
      if (w != nullptr) pcap_dump_close(w);
    }
  }

  coretest::TempDir dir_;
  std::string source_;
  std::unique_ptr<fake::OfflineLibpcap> api_;
  std::vector<pcap_dumper_t*> writers_;
};

TEST_F(SavefileLibpcapTest, HeaderIsOnDescriptorWhenDumpFopenReturns) {
  auto h = open({}, 1500);
  Pipe out;
  ASSERT_NE(dumpFopen(*h, out.writeFd), nullptr);
  const std::string header = out.drain();
  // The pcap file header: a magic number, version 2.4, the snapshot length at offset 16, here the
  // 1500 given to open, and the link type at 20, which is 1 for Ethernet.
  ASSERT_EQ(header.size(), 24u);
  EXPECT_EQ(u32(header, 0), 0xa1b2c3d4u);
  EXPECT_EQ(u16(header, 4), 2);
  EXPECT_EQ(u16(header, 6), 4);
  EXPECT_EQ(u32(header, 16), 1500u);
  EXPECT_EQ(u32(header, 20), 1u);
  EXPECT_EQ(h->datalinkType, 1);
}

TEST_F(SavefileLibpcapTest, CaptureWithoutPacketsLeavesOnlyHeader) {
  auto h = open({}, 65535);
  Pipe out;
  pcap_dumper_t* writer = dumpFopen(*h, out.writeFd);
  h->Dump(writer);
  EXPECT_EQ(out.drain().size(), 24u);
}

TEST_F(SavefileLibpcapTest, EveryPacketBecomesOneCompleteRecordInOrder) {
  std::vector<fake::Frame> packets;
  // Frames of 60, 70 and 80 bytes whose contents start at 0, 31 and 62, so a swapped, cut or
  // merged record would show. With 24 bytes of file header and 16 per record the output is 282
  // bytes, well within a pipe.
  for (int i = 0; i < 3; ++i) {
    std::vector<u_char> frame(60 + 10 * i);
    for (std::size_t b = 0; b < frame.size(); ++b) frame[b] = static_cast<u_char>(i * 31 + b);
    packets.push_back({frame});
  }
  auto h = open(packets, 65535);
  Pipe out;
  pcap_dumper_t* writer = dumpFopen(*h, out.writeFd);
  h->Dump(writer);
  // libpcap wrote the source with the same header fields, so the copy
  // matches it byte for byte; nothing is left in the stream.
  EXPECT_EQ(out.drain(), readFile(source_));
}

TEST_F(SavefileLibpcapTest, InheritedNonBlockingDescriptorIsMadeBlocking) {
  auto h = open({}, 65535);
  Pipe out;
  ASSERT_EQ(::fcntl(out.writeFd, F_SETFL, ::fcntl(out.writeFd, F_GETFL) | O_NONBLOCK), 0);
  dumpFopen(*h, out.writeFd);
  // Checked on the original descriptor although DumpFopen worked on a duplicate: both share one
  // open file description, and with it the status flags.
  EXPECT_EQ(::fcntl(out.writeFd, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(SavefileLibpcapTest, MissingFileFailsFirstBlockingSwitch) {
  auto h = open({}, 65535);
  auto [writer, err] = h->DumpFopen(-1);
  EXPECT_EQ(writer, nullptr);
  EXPECT_EQ(err.message(), "setnonblock_fd(1) failed");
  // Only a negative link type costs the handle its capture; after this failure it is still held.
  EXPECT_NE(h->capture(), nullptr);
}

TEST_F(SavefileLibpcapTest, ReadOnlyDescriptorHasNoStream) {
  auto h = open({}, 65535);
  Pipe out;
  // Changing the flags works on the read end, but fdopen refuses mode "wb" on a read-only
  // descriptor. No stream takes the descriptor over, so it needs no duplicate.
  auto [writer, err] = h->DumpFopen(out.readFd);
  EXPECT_EQ(writer, nullptr);
  EXPECT_EQ(err.message(), "fdopen failed");
}

}  // namespace
}  // namespace bwpcap
