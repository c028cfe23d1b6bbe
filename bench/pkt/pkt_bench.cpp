// Nanoseconds per decoded packet for the common frame shapes, beside a memcpy
// of the same captured bytes as the floor, and a count of heap allocations
// per decode (must be 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "agents/proto/pcap/libpcap.hpp"
#include "agents/proto/pcap/pkt/pkt_unsafe.hpp"

// Allocation counting: a replaced operator new always, and without sanitizers
// (which own malloc) also malloc/calloc/realloc forwarded to glibc, so a C
// allocation on the decode path would show up too.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define BW_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BW_SANITIZED 1
#endif

namespace {
std::atomic<std::uint64_t> gAllocs{0};
}  // namespace

#ifndef BW_SANITIZED
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* malloc(std::size_t n) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t m) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, std::size_t n) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
#endif

void* operator new(std::size_t n) {
#ifdef BW_SANITIZED
  gAllocs.fetch_add(1, std::memory_order_relaxed);
#endif
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Out of line so that GCC does not pair an inlined free() with operator new.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPayload = 64;

void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void AppendTcp(Bytes& b) {
  const std::uint8_t tcp[20] = {0x9c, 0x40, 0x01, 0xbb, 1, 2, 3, 4, 5, 6, 7, 8,
                                0x50, 0x18, 0xfa, 0xf0, 0,    0,    0, 0};
  b.insert(b.end(), tcp, tcp + 20);
  b.insert(b.end(), kPayload, 'x');
}

void AppendIp4(Bytes& b) {
  const std::uint8_t ip[20] = {0x45, 0, 0, 0, 0x12, 0x34, 0x40, 0, 64, 6,
                               0,    0, 10, 0, 0,    1,    192, 168, 7, 9};
  const std::size_t at = b.size();
  b.insert(b.end(), ip, ip + 20);
  AppendTcp(b);
  const std::size_t total = b.size() - at;
  b[at + 2] = static_cast<std::uint8_t>(total >> 8);
  b[at + 3] = static_cast<std::uint8_t>(total);
}

void AppendIp6(Bytes& b) {
  b.insert(b.end(), {0x60, 0, 0, 0});
  Put16(b, static_cast<std::uint16_t>(20 + kPayload));
  b.insert(b.end(), {6, 64});
  for (int k = 0; k < 32; ++k) b.push_back(static_cast<std::uint8_t>(k));
  AppendTcp(b);
}

struct Frame {
  int dlt;
  Bytes bytes;
};

Frame EthIpv4() {
  Bytes b(12, 0xEE);
  Put16(b, 0x0800);
  AppendIp4(b);
  return {DLT_EN10MB, b};
}

Frame EthVlanIpv4() {
  Bytes b(12, 0xEE);
  Put16(b, 0x8100);
  Put16(b, 100);
  Put16(b, 0x0800);
  AppendIp4(b);
  return {DLT_EN10MB, b};
}

Frame EthIpv6() {
  Bytes b(12, 0xEE);
  Put16(b, 0x86DD);
  AppendIp6(b);
  return {DLT_EN10MB, b};
}

Frame CookedIpv4() {
  Bytes b = {0, 0, 0, 1, 0, 6, 2, 4, 6, 8, 10, 12, 0, 0};
  Put16(b, 0x0800);
  AppendIp4(b);
  return {DLT_LINUX_SLL, b};
}

pcap_pkthdr HeaderFor(const Frame& f) {
  pcap_pkthdr h{};
  h.ts.tv_sec = 1700000000;
  h.ts.tv_usec = 123456;
  h.caplen = h.len = static_cast<std::uint32_t>(f.bytes.size());
  return h;
}

void BM_Decode(benchmark::State& state, Frame (*make)()) {
  const Frame f = make();
  const pcap_pkthdr h = HeaderFor(f);
  const std::uint8_t* data = f.bytes.data();
  pkt::TcpPacket packet;
  if (pkt::NewPacketAllocless(h, data, f.dlt, packet) != pkt::kOk) {
    state.SkipWithError("frame does not decode");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(pkt::NewPacketAllocless(h, data, f.dlt, packet));
    benchmark::DoNotOptimize(packet.Payload);
  }

  constexpr int kChecked = 10000;
  const std::uint64_t before = gAllocs.load();
  for (int k = 0; k < kChecked; ++k) benchmark::DoNotOptimize(pkt::NewPacketAllocless(h, data, f.dlt, packet));
  const std::uint64_t allocs = gAllocs.load() - before;
  state.counters["allocs_per_decode"] = static_cast<double>(allocs) / kChecked;
  state.counters["frame_bytes"] = static_cast<double>(f.bytes.size());
  if (allocs != 0) state.SkipWithError("decode allocated on the heap");
}

// The floor: copying the captured bytes once, which the decoder never does.
void BM_MemcpyFloor(benchmark::State& state, Frame (*make)()) {
  const Frame f = make();
  const pcap_pkthdr h = HeaderFor(f);
  std::uint8_t out[2048];
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.bytes.data());
    std::memcpy(out, f.bytes.data(), h.caplen);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.counters["frame_bytes"] = static_cast<double>(h.caplen);
}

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
