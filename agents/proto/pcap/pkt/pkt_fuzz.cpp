// libFuzzer target for the packet decoder. Input: link-type selector, length
// mode, 32-bit wire length, 64-bit seconds, 64-bit microseconds, then the
// captured bytes. The frame sits in a heap block of exactly caplen bytes, so
// under ASan any read past caplen is a reported overflow.
#include "agents/proto/pcap/pkt/pkt_fuzz.hpp"

#include <cstring>

#include "agents/proto/pcap/libpcap.hpp"
#include "agents/proto/pcap/testing/frames.hpp"

namespace pktfuzz {
namespace {

constexpr std::size_t kPrefix = 1 + 1 + 4 + 8 + 8;

template <typename T>
T Take(const std::uint8_t*& p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  p += sizeof v;
  return v;
}

}  // namespace

bool Decode(const std::uint8_t* in, std::size_t size, Decoded& out) {
  if (size < kPrefix || size - kPrefix > 0xFFFFFFFFu) return false;
  const std::uint8_t* p = in;
  const std::uint8_t linkSel = Take<std::uint8_t>(p);
  const std::uint8_t lenMode = Take<std::uint8_t>(p);
  const std::uint32_t rawLen = Take<std::uint32_t>(p);
  const std::int64_t sec = Take<std::int64_t>(p);
  const std::int64_t usec = Take<std::int64_t>(p);

  const std::uint32_t caplen = static_cast<std::uint32_t>(size - kPrefix);
  std::int32_t linkType;
  switch (linkSel % 4) {
    case 0: linkType = DLT_NULL; break;
    case 1: linkType = DLT_EN10MB; break;
    case 2: linkType = DLT_LINUX_SLL; break;
    default: linkType = static_cast<std::int8_t>(linkSel); break;
  }

  bwpcap::fake::Captured frame(bwpcap::fake::Bytes(p, p + caplen));
  pcap_pkthdr& hdr = frame.hdr;
  hdr.ts.tv_sec = sec;
  hdr.ts.tv_usec = usec;
  switch (lenMode % 3) {
    case 0: hdr.len = caplen; break;
    case 1: hdr.len = caplen - 16; break;  // wraps below 16 on purpose
    default: hdr.len = rawLen; break;
  }

  pkt::TcpPacket& packet = out.packet;
  out.status = pkt::NewPacketAllocless(hdr, frame.data.get(), linkType, packet);
  if (out.status >= pkt::kUnknown || pkt::String(out.status).empty()) __builtin_trap();
  if (out.status != pkt::kOk) return true;

  // The payload view must lie inside the captured bytes; touching every byte
  // lets ASan confirm it too.
  const std::uint8_t* begin = frame.data.get();
  const std::uint8_t* end = begin + caplen;
  const std::uint8_t* pb = packet.Payload.data();
  if (pb < begin || pb > end || packet.Payload.size() > static_cast<std::size_t>(end - pb)) {
    __builtin_trap();
  }
  if (packet.HeaderLen < 40 || packet.HeaderLen > 120 || packet.Flags > 0x1FF) __builtin_trap();
  out.payloadOffset = static_cast<std::size_t>(pb - begin);
  std::uint64_t hash = 14695981039346656037u;  // FNV-1a
  for (std::uint8_t b : packet.Payload) hash = (hash ^ b) * 1099511628211u;
  out.payloadHash = hash;
  return true;
}

}  // namespace pktfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* in, std::size_t size) {
  pktfuzz::Decoded decoded;
  return pktfuzz::Decode(in, size, decoded) ? 0 : -1;
}
