#include "agents/proto/pcap/pkt/pkt_unsafe.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "agents/proto/pcap/libpcap.hpp"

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

inline std::uint16_t Be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline bool IsVlanTag(std::uint16_t type) {
  return type == 0x8100 || type == 0x9100 || type == 0x88A8;
}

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

// Reads ports and sequence numbers as they stand in the packet; they are
// turned to host order only once the whole decode succeeded.
inline void TakeTcpFields(const std::uint8_t* tcp, TcpPacket& packet) {
  std::memcpy(&packet.AckSeq, tcp + 8, 4);
  std::memcpy(&packet.Seq, tcp + 4, 4);
  std::memcpy(&packet.Source, tcp + 0, 2);
  std::memcpy(&packet.Dest, tcp + 2, 2);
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

  std::uint64_t i = 0;  // start of the IP header
  switch (linkType) {
    case DLT_LINUX_SLL: {
      // 16-byte header whose protocol field is at byte 14.
      for (std::uint64_t p = 0;; p += 4) {
        if (p + 16 > cap) return kSll;
        const std::uint16_t proto = Be16(data + p + 14);
        if (proto == kTypeIPv4 || proto == kTypeIPv6) {
          packet.IsIPv4 = proto == kTypeIPv4;
          i = p + 16;
          break;
        }
        if (IsVlanTag(proto)) continue;
        if (p + 20 > cap) return kSll;
        const std::uint16_t next = Be16(data + p + 18);
        if (next != kTypeIPv4 && next != kTypeIPv6) return kSll;
      }
      break;
    }
    case DLT_EN10MB: {
      for (std::uint64_t p = 0;; p += 4) {
        if (p + 14 > cap) return kEth;
        const std::uint16_t type = Be16(data + p + 12);
        if (type == kTypeIPv4 || type == kTypeIPv6) {
          packet.IsIPv4 = type == kTypeIPv4;
          i = p + 14;
          break;
        }
        if (type == 0x0000) {
          i = p + 16;
          break;
        }
        if (!IsVlanTag(type)) return kEth;
      }
      break;
    }
    case DLT_NULL: {
      if (cap < 4) return kBsd;
      std::uint32_t family;  // in the byte order of the machine that wrote it
      std::memcpy(&family, data, 4);
      if (family == 24 || family == 28 || family == 30) {
        packet.IsIPv4 = false;
      } else if (family != 2) {
        return kBsd;
      }
      i = 4;
      break;
    }
    default:
      return kUnkDlt;
  }

  std::uint64_t t;       // start of the TCP header
  std::uint64_t tcpLen;  // TCP header length
  std::uint64_t ipEnd;   // end of the IP packet as its length field says
  if (packet.IsIPv4) {
    if (i + 20 > cap) return kInvIp4;
    const std::uint8_t* ip = data + i;
    if (ip[0] >> 4 != 4 || ip[9] != kProtoTcp) return kInvIp4;
    std::memcpy(&packet.DstAddr0, ip + 16, 4);
    std::memcpy(&packet.SrcAddr0, ip + 12, 4);
    packet.DstAddr1 = packet.DstAddr2 = packet.DstAddr3 = 0;
    packet.SrcAddr1 = packet.SrcAddr2 = packet.SrcAddr3 = 0;
    const std::uint64_t ipLen = (ip[0] & 0x0F) * 4u;
    if (ipLen < 20 || i + ipLen > cap) return kInvIp4;
    t = i + ipLen;
    if (t + 20 > cap) return kInvTcp4;
    TakeTcpFields(data + t, packet);
    tcpLen = (data[t + 12] >> 4) * 4u;
    if (tcpLen < 20 || t + tcpLen > cap) return kInvTcp4;
    const std::uint64_t total = Be16(ip + 2);
    if (total < ipLen + tcpLen || i + total > cap) return kInv4;
    packet.HeaderLen = static_cast<std::uint16_t>(ipLen + tcpLen);
    ipEnd = i + total;
  } else {
    if (i + 40 > cap) return kInvIp6;
    const std::uint8_t* ip = data + i;
    if (ip[0] >> 4 != 6 || ip[6] != kProtoTcp) return kInvIp6;
    std::memcpy(&packet.SrcAddr0, ip + 8, 4);
    std::memcpy(&packet.SrcAddr1, ip + 12, 4);
    std::memcpy(&packet.SrcAddr2, ip + 16, 4);
    std::memcpy(&packet.SrcAddr3, ip + 20, 4);
    std::memcpy(&packet.DstAddr0, ip + 24, 4);
    std::memcpy(&packet.DstAddr1, ip + 28, 4);
    std::memcpy(&packet.DstAddr2, ip + 32, 4);
    std::memcpy(&packet.DstAddr3, ip + 36, 4);
    t = i + 40;
    if (t + 20 > cap) return kInvTcp6;
    TakeTcpFields(data + t, packet);
    tcpLen = (data[t + 12] >> 4) * 4u;
    if (tcpLen < 20 || t + tcpLen > cap) return kInvTcp6;
    const std::uint64_t payloadLen = Be16(ip + 4);
    if (payloadLen < tcpLen || t + payloadLen > cap) return kInv6;
    packet.HeaderLen = static_cast<std::uint16_t>(40 + tcpLen);
    ipEnd = t + payloadLen;
  }

  packet.Flags = Be16(data + t + 12) & 0x01FF;
  packet.Source = ntohs(packet.Source);
  packet.Dest = ntohs(packet.Dest);
  packet.Seq = ntohl(packet.Seq);
  packet.AckSeq = ntohl(packet.AckSeq);
  // Sized from the IP length field, so trailing link-layer fill stays out.
  packet.Payload = std::span<const std::uint8_t>(data + t + tcpLen, ipEnd - (t + tcpLen));
  return kOk;
}

void Load() {
  if (gTables == nullptr) gTables = new Tables;
}

const Tables* LoadedTables() { return gTables; }

}  // namespace pkt
