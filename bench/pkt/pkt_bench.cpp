// Nanoseconds per decoded packet for the common frame shapes, beside a memcpy
// of the same captured bytes as the floor, and a count of heap allocations
// per decode (must be 0).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "agents/proto/pcap/libpcap.hpp"
#include "agents/proto/pcap/pkt/pkt_unsafe.hpp"
#include "agents/proto/pcap/testing/alloc_counter.hpp"
#include "agents/proto/pcap/testing/frames.hpp"

namespace {

using bwpcap::fake::Captured;
using bwpcap::fake::F;

constexpr std::size_t kPayload = 64;

// The link type is handed to the decoder beside the bytes, so it has to name the outermost header
// that the builder put there.
struct Frame {
  int dlt;
  bwpcap::fake::Bytes bytes;
};

Frame EthIpv4() { return {DLT_EN10MB, F().Eth({0x0800}).Ip4().Tcp().Payload(kPayload).Build()}; }

// The list gives the EtherTypes in wire order: 0x8100 announces one VLAN tag, and 0x0800 inside
// that tag announces IPv4.
Frame EthVlanIpv4() {
  return {DLT_EN10MB, F().Eth({0x8100, 0x0800}).Ip4().Tcp().Payload(kPayload).Build()};
}

Frame EthIpv6() { return {DLT_EN10MB, F().Eth({0x86DD}).Ip6().Tcp().Payload(kPayload).Build()}; }

Frame CookedIpv4() {
  return {DLT_LINUX_SLL, F().Sll({0x0800}).Ip4().Tcp().Payload(kPayload).Build()};
}

// Decodes one prebuilt frame over and over into the same packet, first under the timer and then in
// a separate loop that counts allocations. Frame and capture are built before timing, so their own
// allocations affect neither result.
void BM_Decode(benchmark::State& state, Frame (*make)()) {
  const Frame f = make();
  const Captured captured(f.bytes);
  const pcap_pkthdr& h = captured.hdr;
  const std::uint8_t* data = captured.data.get();
  pkt::TcpPacket packet;
  // A trial decode stops the run early, because a frame that is rejected would otherwise be timed
  // as a very quick decode.
  if (pkt::NewPacketAllocless(h, data, f.dlt, packet) != pkt::kOk) {
    state.SkipWithError("frame does not decode");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(pkt::NewPacketAllocless(h, data, f.dlt, packet));
    benchmark::DoNotOptimize(packet.Payload);
  }

  // Counting runs outside the timed loop over a fixed number of decodes. Three allocations in
  // total would show as 0.0003 per decode, but the check below uses the raw total, so even a
  // single one fails the benchmark.
  constexpr int kChecked = 10000;
  const std::uint64_t before = bwpcap::fake::Allocations();
  for (int k = 0; k < kChecked; ++k)
    benchmark::DoNotOptimize(pkt::NewPacketAllocless(h, data, f.dlt, packet));
  const std::uint64_t allocs = bwpcap::fake::Allocations() - before;
  state.counters["allocs_per_decode"] = static_cast<double>(allocs) / kChecked;
  state.counters["frame_bytes"] = static_cast<double>(f.bytes.size());
  if (allocs != 0) state.SkipWithError("decode allocated on the heap");
}

// The floor: copying the captured bytes once, which the decoder never does.
void BM_MemcpyFloor(benchmark::State& state, Frame (*make)()) {
  const Frame f = make();
  const Captured captured(f.bytes);
  const pcap_pkthdr& h = captured.hdr;
  // Must be at least as large as the longest captured frame, since the copy below takes its length
  // from caplen.
  std::uint8_t out[2048];
  for (auto _ : state) {
    benchmark::DoNotOptimize(captured.data.get());
    std::memcpy(out, captured.data.get(), h.caplen);
    benchmark::DoNotOptimize(out);
    // Makes the compiler assume that the copied bytes are read, so it can't drop the memcpy as a
    // dead store.
    benchmark::ClobberMemory();
  }
  state.counters["frame_bytes"] = static_cast<double>(h.caplen);
}

// Each frame shape is registered as a pair, floor then decode, under the same label so that the
// two can be compared.
BENCHMARK_CAPTURE(BM_MemcpyFloor, eth_ipv4_tcp, EthIpv4);
BENCHMARK_CAPTURE(BM_Decode, eth_ipv4_tcp, EthIpv4);
BENCHMARK_CAPTURE(BM_MemcpyFloor, eth_vlan_ipv4_tcp, EthVlanIpv4);
BENCHMARK_CAPTURE(BM_Decode, eth_vlan_ipv4_tcp, EthVlanIpv4);
BENCHMARK_CAPTURE(BM_MemcpyFloor, eth_ipv6_tcp, EthIpv6);
BENCHMARK_CAPTURE(BM_Decode, eth_ipv6_tcp, EthIpv6);
BENCHMARK_CAPTURE(BM_MemcpyFloor, cooked_ipv4_tcp, CookedIpv4);
BENCHMARK_CAPTURE(BM_Decode, cooked_ipv4_tcp, CookedIpv4);

}  // namespace

BENCHMARK_MAIN();
