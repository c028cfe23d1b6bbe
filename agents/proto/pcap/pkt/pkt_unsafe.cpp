#include "agents/proto/pcap/pkt/pkt_unsafe.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "agents/proto/pcap/libpcap.hpp"
#include "core/nodestructor/nodestructor.hpp"

namespace pkt {
namespace {

constexpr std::array<std::string_view, kStatusCount> kNames = {
    "ok",     "long",    "short", "sll",    "eth",     "bsd",  "unkdlt",
    "invip4", "invtcp4", "inv4",  "invip6", "invtcp6", "inv6", "unknown",
};

constexpr std::uint16_t kTypeIPv4 = 0x0800;
constexpr std::uint16_t kTypeIPv6 = 0x86DD;
constexpr std::uint8_t kProtoTcp = 6;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

Tables* gTables = nullptr;

inline bool IsVlanTag(std::uint16_t type) {
  return type == 0x8100 || type == 0x9100 || type == 0x88A8;
}

inline bool IsIpType(std::uint16_t type) { return type == kTypeIPv4 || type == kTypeIPv6; }

// Seconds plus microseconds as one point in time. Carries and borrows whole
// seconds as splitting usec * 1000 would, without forming that product (it
// overflows for a hostile usec). Times beyond the range of the nanosecond
// clock (years 1678..2262) clamp to its ends instead of wrapping.
TimePoint CaptureTime(std::int64_t sec, std::int64_t usec) {
  std::int64_t carry = 0;
  std::int64_t nanos;
  if (usec >= 0 && usec < 1'000'000) {
    nanos = usec * 1000;
  } else {
    carry = usec / 1'000'000;
    nanos = usec % 1'000'000 * 1000;
    if (nanos < 0) {
      nanos += kNanosPerSecond;
      carry -= 1;
    }
  }
  const TimePoint kMax = TimePoint::max();
  const TimePoint kMin = TimePoint::min();
  std::int64_t seconds;
  if (__builtin_add_overflow(sec, carry, &seconds)) return carry < 0 ? kMin : kMax;
  std::int64_t total;
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &total) ||
      __builtin_add_overflow(total, nanos, &total)) {
    return seconds < 0 ? kMin : kMax;
  }
  return TimePoint(std::chrono::nanoseconds(total));
}

// A read position in the captured bytes. Has() is the one bounds check; the
// readers take offsets from the position and trust an earlier Has() to cover
// them. Offsets are 64-bit, so a length field added to the position never
// wraps around to a small value.
class Cursor {
 public:
  Cursor(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}

  // True when n bytes from the position are captured.
  bool Has(std::uint64_t n) const { return pos_ + n <= size_; }
  // Moves the position; it may pass the end, after which Has() fails.
  void Skip(std::uint64_t n) { pos_ += n; }

  std::uint8_t U8(std::uint64_t at) const { return data_[pos_ + at]; }
  std::uint16_t Be16(std::uint64_t at) const { return FromBig(Raw<std::uint16_t>(at)); }
  std::uint32_t Be32(std::uint64_t at) const { return FromBig(Raw<std::uint32_t>(at)); }
  // Four bytes as they stand, in the machine's byte order.
  std::uint32_t Raw32(std::uint64_t at) const { return Raw<std::uint32_t>(at); }
  // n bytes from `at` on, as a view into the captured bytes.
  std::span<const std::uint8_t> Bytes(std::uint64_t at, std::uint64_t n) const {
    return {data_ + pos_ + at, static_cast<std::size_t>(n)};
  }

 private:
  // One unaligned load each; the byte swap compiles to a single instruction.
  template <typename T>
  T Raw(std::uint64_t at) const {
    T v;
    std::memcpy(&v, data_ + pos_ + at, sizeof v);
    return v;
  }
  static std::uint16_t FromBig(std::uint16_t v) {
    return std::endian::native == std::endian::big ? v : __builtin_bswap16(v);
  }
  static std::uint32_t FromBig(std::uint32_t v) {
    return std::endian::native == std::endian::big ? v : __builtin_bswap32(v);
  }

  const std::uint8_t* data_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

// Skips the VLAN tags (four bytes each) in front of the type field that sits
// at `typeAt` in a link-layer header, leaving the position at the start of
// the last tag's header. Returns false when a type field is cut off.
inline bool SkipVlanTags(Cursor& c, std::uint64_t typeAt, std::uint16_t& type) {
  for (;;) {
    if (!c.Has(typeAt + 2)) return false;
    type = c.Be16(typeAt);
    if (!IsVlanTag(type)) return true;
    c.Skip(4);
  }
}

// Linux cooked header: 16 bytes, protocol at 14. Another protocol there is
// still IP when bytes 18..19 name it; the IP header then starts at 20.
inline PktDecodeStatus LinuxCooked(Cursor& c, TcpPacket& packet) {
  std::uint16_t proto;
  if (!SkipVlanTags(c, 14, proto)) return kSll;
  std::uint64_t headerLen = 16;
  if (!IsIpType(proto)) {
    if (!c.Has(20)) return kSll;
    proto = c.Be16(18);
    if (!IsIpType(proto)) return kSll;
    headerLen = 20;
  }
  packet.IsIPv4 = proto == kTypeIPv4;
  c.Skip(headerLen);
  return kOk;
}

// Ethernet: 14 bytes, type at 12. Type 0 is read as IPv4 starting at 16.
inline PktDecodeStatus Ethernet(Cursor& c, TcpPacket& packet) {
  std::uint16_t type;
  if (!SkipVlanTags(c, 12, type)) return kEth;
  if (type == 0x0000) {
    c.Skip(16);
    return kOk;
  }
  if (!IsIpType(type)) return kEth;
  packet.IsIPv4 = type == kTypeIPv4;
  c.Skip(14);
  return kOk;
}

// BSD loopback: a 4-byte address family in the byte order of the machine
// that wrote it; 2 is IPv4, 24, 28 and 30 are IPv6 on the various BSDs.
inline PktDecodeStatus BsdLoopback(Cursor& c, TcpPacket& packet) {
  if (!c.Has(4)) return kBsd;
  const std::uint32_t family = c.Raw32(0);
  if (family == 24 || family == 28 || family == 30) {
    packet.IsIPv4 = false;
  } else if (family != 2) {
    return kBsd;
  }
  c.Skip(4);
  return kOk;
}

inline PktDecodeStatus LinkLayer(Cursor& c, std::int32_t linkType, TcpPacket& packet) {
  switch (linkType) {
    case DLT_LINUX_SLL: return LinuxCooked(c, packet);
    case DLT_EN10MB: return Ethernet(c, packet);
    case DLT_NULL: return BsdLoopback(c, packet);
    default: return kUnkDlt;
  }
}

// The TCP header at the position: 20 bytes, then data offset * 4. Takes the
// ports and sequence numbers and sets `headerLen`; the position stays at the
// start of the header. `cut` is the status of a header that doesn't fit.
inline PktDecodeStatus Tcp(const Cursor& c, PktDecodeStatus cut, TcpPacket& packet,
                           std::uint64_t& headerLen) {
  if (!c.Has(20)) return cut;
  packet.AckSeq = c.Be32(8);
  packet.Seq = c.Be32(4);
  packet.Source = c.Be16(0);
  packet.Dest = c.Be16(2);
  headerLen = (c.U8(12) >> 4) * 4u;
  if (headerLen < 20 || !c.Has(headerLen)) return cut;
  return kOk;
}

// The decoded segment's last fields, once every length checked out: the
// payload is `payloadLen` bytes after a TCP header of `tcpLen` at the
// position, so trailing link-layer fill stays out of it.
inline PktDecodeStatus Finish(const Cursor& tcp, std::uint64_t tcpLen, std::uint64_t payloadLen,
                              TcpPacket& packet) {
  packet.Flags = tcp.Be16(12) & 0x01FF;
  packet.Payload = tcp.Bytes(tcpLen, payloadLen);
  return kOk;
}

// IPv4 header at the position: 20 bytes, then IHL * 4; protocol TCP. The
// total length must cover both headers and lie within the captured bytes.
inline PktDecodeStatus Ipv4(Cursor& c, TcpPacket& packet) {
  if (!c.Has(20)) return kInvIp4;
  if (c.U8(0) >> 4 != 4 || c.U8(9) != kProtoTcp) return kInvIp4;
  packet.DstAddr0 = c.Raw32(16);
  packet.SrcAddr0 = c.Raw32(12);
  packet.DstAddr1 = packet.DstAddr2 = packet.DstAddr3 = 0;
  packet.SrcAddr1 = packet.SrcAddr2 = packet.SrcAddr3 = 0;
  const std::uint64_t ipLen = (c.U8(0) & 0x0F) * 4u;
  if (ipLen < 20 || !c.Has(ipLen)) return kInvIp4;
  const std::uint64_t total = c.Be16(2);

  Cursor tcp = c;
  tcp.Skip(ipLen);
  std::uint64_t tcpLen = 0;
  if (PktDecodeStatus s = Tcp(tcp, kInvTcp4, packet, tcpLen); s != kOk) return s;
  if (total < ipLen + tcpLen || !c.Has(total)) return kInv4;
  packet.HeaderLen = static_cast<std::uint16_t>(ipLen + tcpLen);
  return Finish(tcp, tcpLen, total - ipLen - tcpLen, packet);
}

// IPv6 fixed header at the position (40 bytes), next header TCP. The payload
// length must cover the TCP header and lie within the captured bytes.
inline PktDecodeStatus Ipv6(Cursor& c, TcpPacket& packet) {
  if (!c.Has(40)) return kInvIp6;
  if (c.U8(0) >> 4 != 6 || c.U8(6) != kProtoTcp) return kInvIp6;
  packet.SrcAddr0 = c.Raw32(8);
  packet.SrcAddr1 = c.Raw32(12);
  packet.SrcAddr2 = c.Raw32(16);
  packet.SrcAddr3 = c.Raw32(20);
  packet.DstAddr0 = c.Raw32(24);
  packet.DstAddr1 = c.Raw32(28);
  packet.DstAddr2 = c.Raw32(32);
  packet.DstAddr3 = c.Raw32(36);
  const std::uint64_t payloadLen = c.Be16(4);

  Cursor tcp = c;
  tcp.Skip(40);
  std::uint64_t tcpLen = 0;
  if (PktDecodeStatus s = Tcp(tcp, kInvTcp6, packet, tcpLen); s != kOk) return s;
  if (payloadLen < tcpLen || !tcp.Has(payloadLen)) return kInv6;
  packet.HeaderLen = static_cast<std::uint16_t>(40 + tcpLen);
  return Finish(tcp, tcpLen, payloadLen - tcpLen, packet);
}

}  // namespace

std::string_view String(PktDecodeStatus s) {
  return s < kStatusCount ? kNames[s] : kNames[kUnknown];
}

// Bounds: every read is checked against caplen before it happens, and a frame
// that reaches past the captured bytes gets the code of the layer it is cut in:
//   link-layer fields (including tags reached by skipping) -> sll / eth / bsd;
//   IPv4 header (20 bytes, then IHL * 4) -> invip4; IPv6 header (40) -> invip6;
//   TCP header (20 bytes, then data offset * 4) -> invtcp4 / invtcp6;
//   payload as sized by the IP length field -> inv4 / inv6.
PktDecodeStatus NewPacketAllocless(const pcap_pkthdr& header, const std::uint8_t* data,
                                   std::int32_t linkType, TcpPacket& packet) {
  // 64-bit sums: len + 16 must not wrap around to a small caplen.
  const std::uint64_t cap = header.caplen;
  const std::uint64_t len = header.len;
  if (cap != len && !(linkType == DLT_LINUX_SLL && cap == len + 16)) {
    return cap < len ? kShort : kLong;
  }

  packet.Timestamp = CaptureTime(header.ts.tv_sec, header.ts.tv_usec);
  packet.IsIPv4 = true;

  Cursor c(data, cap);
  if (PktDecodeStatus s = LinkLayer(c, linkType, packet); s != kOk) return s;
  return packet.IsIPv4 ? Ipv4(c, packet) : Ipv6(c, packet);
}

void Load() {
  static nodestructor::NoDestructor<Tables> tables;
  if (gTables == nullptr) gTables = &*tables;
}

const Tables* LoadedTables() { return gTables; }

}  // namespace pkt
