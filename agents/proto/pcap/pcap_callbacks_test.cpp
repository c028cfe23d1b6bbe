/*
 * Checks the two decoding packet handlers, first by calling them directly with built frames on a
 * dead capture, then by running them in pcap_loop over savefiles. Handles come from Open, through
 * a libpcap replacement that also counts stop requests. That counter is shared by the whole
 * process, so tests compare it with a value read beforehand. Activate is not called here, so each
 * test sets datalinkType itself before the first packet, because the handlers decode by it.
 */
#include "agents/proto/pcap/pcap_callbacks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agents/proto/pcap/pcap.hpp"
#include "agents/proto/pcap/pcap_api.hpp"
#include "agents/proto/pcap/pkt/pkt_unsafe.hpp"
#include "agents/proto/pcap/testing/frames.hpp"
#include "agents/proto/pcap/testing/savefile.hpp"
#include "core/nodestructor/nodestructor.hpp"
#include "core/result/testing/assert_ok.hpp"
#include "core/testing/tempdir.hpp"

namespace bwpcap {
namespace {

// Real libpcap, except that "dead" makes a capture that reads nothing and any
// other device name is opened as a savefile; counts stop requests.
class TestApi : public SystemLibpcap {
 public:
  pcap_t* create(const char* device, char* errbuf) override {
    if (std::strcmp(device, "dead") == 0) return pcap_open_dead(DLT_EN10MB, 65535);
    return pcap_open_offline(device, errbuf);
  }
  void breakloop(pcap_t* p) override {
    breaks.fetch_add(1);
    SystemLibpcap::breakloop(p);
  }
  // Atomic because the stop threads raise it while a test polls it.
  std::atomic<int> breaks{0};
};

// Stop requests run on detached threads that use the Libpcap, so it lives
// for the whole process.
TestApi& Libpcap() {
  static nodestructor::NoDestructor<TestApi> api;
  return *api;
}

// Polls about once a millisecond and gives up after 5000 tries, so a failing wait costs at least
// five seconds. The last call catches a condition that came true during the final sleep.
bool WaitFor(const std::function<bool()>& done) {
  for (int k = 0; k < 5000; ++k) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

using fake::Bytes;
using fake::F;
using fake::Frame;
using fake::HeaderFor;

// Ethernet, IPv4 (protocol `proto`), TCP from `sport`, then `payload`.
Bytes EthTcp(std::uint16_t sport, std::string_view payload, std::uint8_t proto = 6) {
  // With `proto` 17 the IPv4 header no longer announces TCP although a TCP header follows; the
  // tests expect kInvIp4 for that.
  return F().Eth({0x0800}).Ip4({.proto = proto}).Tcp({.sport = sport}).Payload(payload).Build();
}

// An Ethernet ARP frame (28 bytes after the header).
Bytes EthArp() { return F().Eth({0x0806}).Raw(Bytes(28, 0)).Build(); }

// A failed Create still returns a handle, without capture, so the failure is recorded here and the
// caller gets a handle to inspect. The explicit move is needed because a structured binding is not
// moved implicitly on return.
std::unique_ptr<Pcap> Open(const std::string& device) {
  auto [handle, err] = Pcap::Create(device, Libpcap());
  EXPECT_OK(err);
  return std::move(handle);
}

// The handlers cast `user` straight back to Pcap*, so it must be the address of the handle itself.
u_char* User(Pcap& handle) { return reinterpret_cast<u_char*>(&handle); }

TEST(PcapCallbacks, CountPacketsAndFailuresByTheirRules) {
  struct Row {
    const char* name;
    Frame frame;
    pkt::PktDecodeStatus status;
  };
  // The long and short rows carry the same bytes; only the frame's second value differs, 1 for
  // kLong and -100 for kShort.
  const Row rows[] = {
      {"ok", {EthTcp(1000, "hi")}, pkt::kOk},
      {"eth", {EthArp()}, pkt::kEth},
      {"long", {EthTcp(1000, ""), 1}, pkt::kLong},
      {"short", {EthTcp(1000, ""), -100}, pkt::kShort},
      {"invip4", {EthTcp(1000, "", 17)}, pkt::kInvIp4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const pcap_pkthdr h = HeaderFor(r.frame);
    for (bool allocless : {true, false}) {
      // A fresh handle for each handler starts all counters at zero; the two calls below then show
      // that counts add up.
      auto handle = Open("dead");
      handle->datalinkType = DLT_EN10MB;
      int consumed = 0;
      // Counts the record and answers false, so no stop request is made.
      handle->loopCallback = [&](pkt::TcpPacket&) { return ++consumed, false; };
      (allocless ? goCallbackLoopAllocless : goCallbackLoop)(User(*handle), &h,
                                                             r.frame.bytes.data());
      (allocless ? goCallbackLoopAllocless : goCallbackLoop)(User(*handle), &h,
                                                             r.frame.bytes.data());

      EXPECT_EQ(handle->pktCnt.load(), 2u);
      EXPECT_EQ(consumed, r.status == pkt::kOk ? 2 : 0);
      // The one pktErr slot expected to hold 2, or -1, which matches no slot, when decoding
      // succeeds. For the "eth" row that is kEth with the allocless handler and kUnknown with the
      // other.
      const int counted = r.status == pkt::kOk ? -1 : allocless ? r.status : pkt::kUnknown;
      for (int s = 0; s < pkt::kStatusCount; ++s) {
        EXPECT_EQ(handle->pktErr[s].load(), s == counted ? 2u : 0u)
            << (allocless ? "allocless" : "new record") << " pktErr[" << s << "]";
      }
    }
  }
}

TEST(PcapCallbacks, AlloclessHandsTheHandlesRecordAndTheOtherANewOne) {
  const Frame f{EthTcp(4321, "payload")};
  const pcap_pkthdr h = HeaderFor(f);
  auto handle = Open("dead");
  handle->datalinkType = DLT_EN10MB;
  const pkt::TcpPacket* seen = nullptr;
  std::string payload;
  handle->loopCallback = [&](pkt::TcpPacket& p) {
    seen = &p;
    // Copied inside the callback, because the record goCallbackLoop hands over ends with that
    // call.
    payload.assign(p.Payload.begin(), p.Payload.end());
    return false;
  };

  goCallbackLoop(User(*handle), &h, f.bytes.data());
  // `seen` now points to a record that is gone; it may be compared but not read.
  EXPECT_NE(seen, &handle->Packet);
  EXPECT_EQ(handle->Packet.Source, 0) << "the handle's record is not touched";
  EXPECT_EQ(payload, "payload");

  goCallbackLoopAllocless(User(*handle), &h, f.bytes.data());
  EXPECT_EQ(seen, &handle->Packet);
  EXPECT_EQ(handle->Packet.Source, 4321);
  EXPECT_EQ(payload, "payload");
}

TEST(PcapCallbacks, ConsumerReturningTrueStopsTheLoopOncePerPacket) {
  const Frame f{EthTcp(1, "")};
  const pcap_pkthdr h = HeaderFor(f);
  for (pcap_handler handler : {getCallbackLoop(), getCallbackLoopAllocless()}) {
    auto handle = Open("dead");
    handle->datalinkType = DLT_EN10MB;
    // Two of the four answers are true, so exactly two stop requests are due for each handler.
    const bool answers[] = {true, false, true, false};
    int k = 0;
    handle->loopCallback = [&](pkt::TcpPacket&) { return answers[k++]; };
    const int before = Libpcap().breaks.load();
    for (int n = 0; n < 4; ++n) handler(User(*handle), &h, f.bytes.data());
    // BreakLoop makes its request from another thread, so the count can lag behind the handler's
    // return.
    EXPECT_TRUE(WaitFor([&] { return Libpcap().breaks.load() - before >= 2; }));
    // The wait above ends as soon as two requests are in; this pause gives a surplus third one
    // time to show before the exact comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Libpcap().breaks.load() - before, 2);
  }
}

TEST(PcapCallbacks, HandleWithoutConsumerOnlyCounts) {
  const Frame f{EthTcp(1, "")};
  const pcap_pkthdr h = HeaderFor(f);
  auto handle = Open("dead");
  handle->datalinkType = DLT_EN10MB;
  goCallbackLoopAllocless(User(*handle), &h, f.bytes.data());
  goCallbackLoop(User(*handle), &h, f.bytes.data());
  EXPECT_EQ(handle->pktCnt.load(), 2u);
  // The source port shows that the frame was decoded into the handle's record even though nobody
  // consumed it.
  EXPECT_EQ(handle->Packet.Source, 1);
}

// A savefile read by libpcap's own loop, with the handlers as libpcap gets
// them from getCallbackLoop / getCallbackLoopAllocless.
TEST(PcapCallbacks, RunInsideLibpcapLoopOverASavefile) {
  struct Run {
    const char* name;
    int dlt;
    std::vector<Frame> frames;
    std::vector<std::string> payloads;  // of the decoded packets, in order
    std::vector<std::pair<pkt::PktDecodeStatus, std::uint32_t>> failures;  // allocless counts
  };
  // Of the six Ethernet frames three decode and three fail, each for its own reason. The allocless
  // handler spreads the failures over three slots, while the other counts 3 under kUnknown.
  const Run runs[] = {
      {"ethernet",
       DLT_EN10MB,
       {{EthTcp(1, "aa")},
        {EthArp()},
        {EthTcp(2, "bbb")},
        {EthTcp(3, "", 17)},
        {EthTcp(4, "cut"), -60},
        {EthTcp(5, "c")}},
       {"aa", "bbb", "c"},
       {{pkt::kEth, 1}, {pkt::kInvIp4, 1}, {pkt::kShort, 1}}},
      {"linux cooked",
       DLT_LINUX_SLL,
       {{F().Sll({0x0800}).Ip4().Tcp({.sport = 1}).Payload("sll").Build()},
        {F().Sll({0x0806}).Raw(Bytes(28, 0)).Build()}},
       {"sll"},
       {{pkt::kSll, 1}}},
  };
  coretest::TempDir dir;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    const std::string path = dir.Path(run.name);
    ASSERT_TRUE(fake::WriteSavefile(path, run.dlt, 65535, run.frames));
    for (bool allocless : {true, false}) {
      auto handle = Open(path);
      ASSERT_NE(handle->capture(), nullptr);
      // libpcap takes the link type from the savefile's header; the handlers read only this field,
      // so it must be set before the loop.
      handle->datalinkType = handle->Datalink();
      ASSERT_EQ(handle->datalinkType, run.dlt);
      std::vector<std::string> payloads;
      handle->loopCallback = [&](pkt::TcpPacket& p) {
        payloads.emplace_back(p.Payload.begin(), p.Payload.end());
        return false;
      };
      const pcap_handler handler = allocless ? getCallbackLoopAllocless() : getCallbackLoop();
      // A count of -1 reads to the end of the file, where pcap_loop returns 0; a stop request
      // would give PCAP_ERROR_BREAK instead.
      EXPECT_EQ(pcap_loop(handle->capture(), -1, handler, User(*handle)), 0);

      EXPECT_EQ(handle->pktCnt.load(), run.frames.size());
      EXPECT_EQ(payloads, run.payloads);
      // Sum of the expected failures, which is what goCallbackLoop must show under kUnknown alone.
      std::uint32_t failed = 0;
      for (auto [status, count] : run.failures) {
        failed += count;
        if (allocless) {
          EXPECT_EQ(handle->pktErr[status].load(), count) << pkt::String(status);
        }
      }
      EXPECT_EQ(handle->pktErr[pkt::kUnknown].load(), allocless ? 0u : failed);
      handle->Close();
    }
  }
}

TEST(PcapCallbacks, ConsumerStopsLibpcapLoopEarly) {
  coretest::TempDir dir;
  const std::string path = dir.Path("many");
  std::vector<Frame> frames;
  // Fifty packets leave plenty unread after the third, so reaching the end of the file can't pass
  // for a stop.
  for (std::uint16_t k = 0; k < 50; ++k) frames.push_back({EthTcp(k, "x")});
  ASSERT_TRUE(fake::WriteSavefile(path, DLT_EN10MB, 65535, frames));

  auto handle = Open(path);
  handle->datalinkType = handle->Datalink();
  const int before = Libpcap().breaks.load();
  int consumed = 0;
  handle->loopCallback = [&](pkt::TcpPacket&) {
    // True for the third packet only; a later packet that also answered true would add a second
    // stop request and break the last check.
    if (++consumed == 3) return true;
    // The stop request runs on its own thread; once it has landed, libpcap
    // sees the flag before the next packet.
    if (consumed > 3) WaitFor([&] { return Libpcap().breaks.load() > before; });
    return false;
  };
  EXPECT_EQ(pcap_loop(handle->capture(), -1, getCallbackLoopAllocless(), User(*handle)),
            PCAP_ERROR_BREAK);
  // The loop ends after packet 3 if the stop request lands before BreakLoop returns, and after
  // packet 4 if it comes later.
  EXPECT_GE(consumed, 3);
  EXPECT_LE(consumed, 4);
  // Every frame here decodes, so packets counted and packets consumed must agree.
  EXPECT_EQ(handle->pktCnt.load(), static_cast<std::uint32_t>(consumed));
  EXPECT_EQ(Libpcap().breaks.load() - before, 1);
}

}  // namespace
}  // namespace bwpcap
