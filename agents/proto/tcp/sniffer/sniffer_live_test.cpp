// The opener, filter and savefile output on the real libpcap, capturing on
// the loopback of a network namespace the test makes for itself. Needs root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agents/proto/pcap/pcap.hpp"
#include "agents/proto/tcp/sniffer/sniffer.hpp"
#include "core/result/testing/assert_ok.hpp"

namespace sniffer {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 40000;

struct Record {
  std::uint32_t caplen;
  std::uint32_t len;
  std::string data;
};

std::uint32_t u32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// The complete records of a savefile body; `rest` gets the bytes of an
// incomplete last record.
std::vector<Record> parseRecords(const std::string& body, std::size_t* rest) {
  std::vector<Record> out;
  std::size_t at = 0;
  while (body.size() - at >= 16) {
    const std::uint32_t caplen = u32(body, at + 8);
    if (body.size() - at - 16 < caplen) break;
    out.push_back({caplen, u32(body, at + 12), body.substr(at + 16, caplen)});
    at += 16 + caplen;
  }
  *rest = body.size() - at;
  return out;
}

void sendUdp(std::uint16_t port, const std::string& payload) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(
      ::sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
      static_cast<ssize_t>(payload.size()));
  ::close(s);
}

class LiveCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root: makes a network namespace and captures";
    }
    homeNs_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(homeNs_, 0);
    // Only this thread (and the threads it starts) moves to the new namespace.
    if (::unshare(CLONE_NEWNET) != 0) {
      GTEST_SKIP() << "no private network namespace: " << std::strerror(errno);
    }
    inOwnNs_ = true;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    ASSERT_EQ(::ioctl(s, SIOCGIFFLAGS, &ifr), 0);
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ASSERT_EQ(::ioctl(s, SIOCSIFFLAGS, &ifr), 0);
    ::close(s);

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    readFd_ = fds[0];
    writeFd_ = fds[1];
  }

  void TearDown() override {
    // A failed assertion may leave the loop running; it must end before the
    // capture and pipe go away.
    if (loop_.valid()) stopDump();
    if (writer_ != nullptr) pcap_dump_close(writer_);  // production never closes it
    if (readFd_ >= 0) ::close(readFd_);
    if (writeFd_ >= 0) ::close(writeFd_);
    if (inOwnNs_) {
      EXPECT_EQ(::setns(homeNs_, CLONE_NEWNET), 0);
    }
    if (homeNs_ >= 0) ::close(homeNs_);
  }

  // An active capture on lo of the test's namespace, savefile output on the
  // pipe, and `filter` in force.
  void open(const char* filter) {
    auto [h, err] =
        CustomPcapOpenLive("lo", 2 << 20, 65535, false, 0, RealOpenerSystem(), logging::Default());
    ASSERT_OK(err);
    h_ = std::move(h);
    EXPECT_EQ(h_->datalinkType, 1);
    EXPECT_EQ(h_->Timeout, 10);
    auto [writer, werr] = h_->DumpFopen(::dup(writeFd_));
    ASSERT_OK(werr);
    writer_ = writer;
    auto [count, ferr] = h_->Setfilter(filter);
    ASSERT_OK(ferr);
    EXPECT_GT(count, 0u);
  }

  void startDump() {
    loop_ = std::async(std::launch::async, [this] { h_->Dump(writer_); });
  }

  void stopDump() {
    h_->BreakLoop();
    if (loop_.wait_for(10s) != std::future_status::ready) {
      std::fprintf(stderr, "Dump did not end after BreakLoop\n");
      std::abort();
    }
    loop_.get();
    h_->Close();
  }

  // Reads what the pipe holds until `enough` says so or `bound` passes;
  // looks at least once.
  template <typename F>
  void readUntil(F enough, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!enough()) {
      pollfd p{readFd_, POLLIN, 0};
      if (::poll(&p, 1, 20) == 1) {
        char buf[65536];
        const ssize_t n = ::read(readFd_, buf, sizeof buf);
        if (n > 0) out_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (std::chrono::steady_clock::now() >= end) return;
    }
  }

  std::vector<Record> records(std::size_t* rest) const {
    return parseRecords(out_.size() > 24 ? out_.substr(24) : std::string(), rest);
  }

  int homeNs_ = -1;
  bool inOwnNs_ = false;
  int readFd_ = -1;
  int writeFd_ = -1;
  std::unique_ptr<bwpcap::Pcap> h_;
  pcap_dumper_t* writer_ = nullptr;
  std::future<void> loop_;
  std::string out_;
};

TEST_F(LiveCaptureTest, StreamsHeaderAndEveryMatchingPacketAsCompleteRecords) {
  open("udp and dst port 40000");
  // The header is on the pipe before any packet.
  readUntil([&] { return out_.size() >= 24; }, 0ms);
  ASSERT_EQ(out_.size(), 24u);
  EXPECT_EQ(u32(out_, 0), 0xa1b2c3d4u);
  EXPECT_EQ(u32(out_, 4), 2u | (4u << 16));  // version 2.4
  EXPECT_EQ(u32(out_, 16), 65535u);
  EXPECT_EQ(u32(out_, 20), 1u);

  startDump();
  const std::vector<std::string> payloads = {"first", "second packet", "third"};
  for (const std::string& p : payloads) {
    sendUdp(kPort, p);
    sendUdp(kPort + 1, "not matching");
  }
  std::size_t rest = 0;
  readUntil([&] { return records(&rest).size() >= payloads.size(); }, 10s);
  stopDump();
  readUntil([] { return false; }, 50ms);

  const std::vector<Record> got = records(&rest);
  EXPECT_EQ(rest, 0u);
  ASSERT_EQ(got.size(), payloads.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Ethernet, IPv4 and UDP headers, then the payload, whole.
    EXPECT_EQ(got[i].caplen, got[i].len);
    EXPECT_EQ(got[i].len, 14 + 20 + 8 + payloads[i].size());
    EXPECT_EQ(got[i].data.substr(42), payloads[i]);
  }
}

TEST_F(LiveCaptureTest, PacketSentAloneReachesDescriptorWithoutMoreTraffic) {
  open("udp and dst port 40000");
  readUntil([&] { return out_.size() >= 24; }, 0ms);
  startDump();
  // Give the loop time to wait for packets, so the packet meets an idle capture.
  std::this_thread::sleep_for(100ms);
  sendUdp(kPort, "alone");
  std::size_t rest = 0;
  readUntil([&] { return !records(&rest).empty(); }, 10s);
  const std::vector<Record> got = records(&rest);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data.substr(42), "alone");
  stopDump();
}

TEST_F(LiveCaptureTest, BreakLoopEndsIdleDump) {
  open("");
  readUntil([&] { return out_.size() >= 24; }, 0ms);
  startDump();
  std::this_thread::sleep_for(50ms);
  stopDump();
  readUntil([] { return false; }, 20ms);
  EXPECT_EQ(out_.size(), 24u);
}

}  // namespace
}  // namespace sniffer
