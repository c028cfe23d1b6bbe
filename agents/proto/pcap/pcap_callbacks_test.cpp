#include "agents/proto/pcap/pcap_callbacks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agents/proto/pcap/pcap.hpp"
#include "agents/proto/pcap/pcap_api.hpp"
#include "agents/proto/pcap/pkt/pkt_unsafe.hpp"

namespace bwpcap {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Real libpcap, except that "dead" makes a capture that reads nothing and any
// other device name is opened as a savefile; counts stop requests.
class TestApi : public LibpcapApi {
 public:
  pcap_t* create(const char* device, char* errbuf) override {
    if (std::strcmp(device, "dead") == 0) return pcap_open_dead(DLT_EN10MB, 65535);
    return pcap_open_offline(device, errbuf);
  }
  void breakloop(pcap_t* p) override {
    breaks.fetch_add(1);
    LibpcapApi::breakloop(p);
  }
  std::atomic<int> breaks{0};
};

// Stop requests run on detached threads that use the Api, so it lives
// for the whole process.
TestApi& Api() {
  static TestApi* api = new TestApi;
  return *api;
}

bool WaitFor(const std::function<bool()>& done) {
  for (int k = 0; k < 5000; ++k) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pcap_callbacks.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// IPv4 (protocol `proto`) + TCP from `sport` to 80 + payload.
Bytes Ip4Tcp(std::uint16_t sport, const std::string& payload, std::uint8_t proto = 6) {
  Bytes b = {0x45, 0, 0, 0, 0, 1, 0x40, 0, 64, proto, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
  Put16(b, sport);
  Put16(b, 80);
  b.insert(b.end(), {0, 0, 0, 1, 0, 0, 0, 2, 0x50, 0x18, 0xff, 0xff, 0, 0, 0, 0});
  b.insert(b.end(), payload.begin(), payload.end());
  b[2] = static_cast<std::uint8_t>(b.size() >> 8);
  b[3] = static_cast<std::uint8_t>(b.size());
  return b;
}

Bytes Eth(std::uint16_t type, const Bytes& rest) {
  Bytes b(12, 0xEE);
  Put16(b, type);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

Bytes Sll(std::uint16_t proto, const Bytes& rest) {
  Bytes b = {0, 0, 0, 1, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0};
  Put16(b, proto);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

struct Frame {
  Bytes bytes;
  std::int64_t lenDelta = 0;  // wire length = captured length - lenDelta
};

pcap_pkthdr HeaderFor(const Frame& f) {
  pcap_pkthdr h{};
  h.ts.tv_sec = 1700000000;
  h.ts.tv_usec = 42;
  h.caplen = static_cast<std::uint32_t>(f.bytes.size());
  h.len = static_cast<std::uint32_t>(static_cast<std::int64_t>(f.bytes.size()) - f.lenDelta);
  return h;
}

// Writes `frames` as a savefile of link-layer type `dlt` through libpcap's
// own writer.
void WriteSavefile(const std::string& path, int dlt, const std::vector<Frame>& frames) {
  pcap_t* dead = pcap_open_dead(dlt, 65535);
  ASSERT_NE(dead, nullptr);
  pcap_dumper_t* out = pcap_dump_open(dead, path.c_str());
  ASSERT_NE(out, nullptr) << pcap_geterr(dead);
  for (const Frame& f : frames) {
    const pcap_pkthdr h = HeaderFor(f);
    pcap_dump(reinterpret_cast<u_char*>(out), &h, f.bytes.data());
  }
  pcap_dump_close(out);
  pcap_close(dead);
}

std::unique_ptr<Pcap> Open(const std::string& device) {
  auto [handle, err] = Pcap::Create(device, &Api());
  EXPECT_FALSE(err) << err.message();
  return std::move(handle);
}

u_char* User(Pcap& handle) { return reinterpret_cast<u_char*>(&handle); }

TEST(PcapCallbacks, CountPacketsAndFailuresByTheirRules) {
  struct Row {
    const char* name;
    Frame frame;
    pkt::PktDecodeStatus status;
  };
  const Row rows[] = {
      {"ok", {Eth(0x0800, Ip4Tcp(1000, "hi"))}, pkt::kOk},
      {"eth", {Eth(0x0806, Bytes(28, 0))}, pkt::kEth},
      {"long", {Eth(0x0800, Ip4Tcp(1000, "")), 1}, pkt::kLong},
      {"short", {Eth(0x0800, Ip4Tcp(1000, "")), -100}, pkt::kShort},
      {"invip4", {Eth(0x0800, Ip4Tcp(1000, "", 17))}, pkt::kInvIp4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const pcap_pkthdr h = HeaderFor(r.frame);
    for (bool allocless : {true, false}) {
      auto handle = Open("dead");
      handle->datalinkType = DLT_EN10MB;
      int consumed = 0;
      handle->loopCallback = [&](pkt::TcpPacket&) { return ++consumed, false; };
      (allocless ? goCallbackLoopAllocless : goCallbackLoop)(User(*handle), &h, r.frame.bytes.data());
      (allocless ? goCallbackLoopAllocless : goCallbackLoop)(User(*handle), &h, r.frame.bytes.data());

      EXPECT_EQ(handle->pktCnt.load(), 2u);
      EXPECT_EQ(consumed, r.status == pkt::kOk ? 2 : 0);
      const int counted = r.status == pkt::kOk ? -1 : allocless ? r.status : pkt::kUnknown;
      for (int s = 0; s < pkt::kStatusCount; ++s) {
        EXPECT_EQ(handle->pktErr[s].load(), s == counted ? 2u : 0u)
            << (allocless ? "allocless" : "new record") << " pktErr[" << s << "]";
      }
    }
  }
}

TEST(PcapCallbacks, AlloclessHandsTheHandlesRecordAndTheOtherANewOne) {
  const Frame f{Eth(0x0800, Ip4Tcp(4321, "payload"))};
  const pcap_pkthdr h = HeaderFor(f);
  auto handle = Open("dead");
  handle->datalinkType = DLT_EN10MB;
  const pkt::TcpPacket* seen = nullptr;
  std::string payload;
  handle->loopCallback = [&](pkt::TcpPacket& p) {
    seen = &p;
    payload.assign(p.Payload.begin(), p.Payload.end());
    return false;
  };

  goCallbackLoop(User(*handle), &h, f.bytes.data());
  EXPECT_NE(seen, &handle->Packet);
  EXPECT_EQ(handle->Packet.Source, 0) << "the handle's record is not touched";
  EXPECT_EQ(payload, "payload");

  goCallbackLoopAllocless(User(*handle), &h, f.bytes.data());
  EXPECT_EQ(seen, &handle->Packet);
  EXPECT_EQ(handle->Packet.Source, 4321);
  EXPECT_EQ(payload, "payload");
}

TEST(PcapCallbacks, ConsumerReturningTrueStopsTheLoopOncePerPacket) {
  const Frame f{Eth(0x0800, Ip4Tcp(1, ""))};
  const pcap_pkthdr h = HeaderFor(f);
  for (pcap_handler handler : {getCallbackLoop(), getCallbackLoopAllocless()}) {
    auto handle = Open("dead");
    handle->datalinkType = DLT_EN10MB;
    const bool answers[] = {true, false, true, false};
    int k = 0;
    handle->loopCallback = [&](pkt::TcpPacket&) { return answers[k++]; };
    const int before = Api().breaks.load();
    for (int n = 0; n < 4; ++n) handler(User(*handle), &h, f.bytes.data());
    EXPECT_TRUE(WaitFor([&] { return Api().breaks.load() - before >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Api().breaks.load() - before, 2);
  }
}

TEST(PcapCallbacks, HandleWithoutConsumerOnlyCounts) {
  const Frame f{Eth(0x0800, Ip4Tcp(1, ""))};
  const pcap_pkthdr h = HeaderFor(f);
  auto handle = Open("dead");
  handle->datalinkType = DLT_EN10MB;
  goCallbackLoopAllocless(User(*handle), &h, f.bytes.data());
  goCallbackLoop(User(*handle), &h, f.bytes.data());
  EXPECT_EQ(handle->pktCnt.load(), 2u);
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
  const Run runs[] = {
      {"ethernet",
       DLT_EN10MB,
       {{Eth(0x0800, Ip4Tcp(1, "aa"))},
        {Eth(0x0806, Bytes(28, 0))},
        {Eth(0x0800, Ip4Tcp(2, "bbb"))},
        {Eth(0x0800, Ip4Tcp(3, "", 17))},
        {Eth(0x0800, Ip4Tcp(4, "cut")), -60},
        {Eth(0x0800, Ip4Tcp(5, "c"))}},
       {"aa", "bbb", "c"},
       {{pkt::kEth, 1}, {pkt::kInvIp4, 1}, {pkt::kShort, 1}}},
      {"linux cooked",
       DLT_LINUX_SLL,
       {{Sll(0x0800, Ip4Tcp(1, "sll"))}, {Sll(0x0806, Bytes(28, 0))}},
       {"sll"},
       {{pkt::kSll, 1}}},
  };
  TempDir dir;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    const std::string path = dir.File(run.name);
    WriteSavefile(path, run.dlt, run.frames);
    for (bool allocless : {true, false}) {
      auto handle = Open(path);
      ASSERT_NE(handle->capture(), nullptr);
      handle->datalinkType = handle->Datalink();
      ASSERT_EQ(handle->datalinkType, run.dlt);
      std::vector<std::string> payloads;
      handle->loopCallback = [&](pkt::TcpPacket& p) {
        payloads.emplace_back(p.Payload.begin(), p.Payload.end());
        return false;
      };
      const pcap_handler handler = allocless ? getCallbackLoopAllocless() : getCallbackLoop();
      EXPECT_EQ(pcap_loop(handle->capture(), -1, handler, User(*handle)), 0);

      EXPECT_EQ(handle->pktCnt.load(), run.frames.size());
      EXPECT_EQ(payloads, run.payloads);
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
  TempDir dir;
  const std::string path = dir.File("many");
  std::vector<Frame> frames;
  for (std::uint16_t k = 0; k < 50; ++k) frames.push_back({Eth(0x0800, Ip4Tcp(k, "x"))});
  WriteSavefile(path, DLT_EN10MB, frames);

  auto handle = Open(path);
  handle->datalinkType = handle->Datalink();
  const int before = Api().breaks.load();
  int consumed = 0;
  handle->loopCallback = [&](pkt::TcpPacket&) {
    if (++consumed == 3) return true;
    // The stop request runs on its own thread; once it has landed, libpcap
    // sees the flag before the next packet.
    if (consumed > 3) WaitFor([&] { return Api().breaks.load() > before; });
    return false;
  };
  EXPECT_EQ(pcap_loop(handle->capture(), -1, getCallbackLoopAllocless(), User(*handle)),
            PCAP_ERROR_BREAK);
  EXPECT_GE(consumed, 3);
  EXPECT_LE(consumed, 4);
  EXPECT_EQ(handle->pktCnt.load(), static_cast<std::uint32_t>(consumed));
  EXPECT_EQ(Api().breaks.load() - before, 1);
}

}  // namespace
}  // namespace bwpcap
