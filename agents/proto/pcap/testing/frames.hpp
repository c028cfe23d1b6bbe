// Tests, fuzz targets and benchmarks only: captured frames built layer by
// layer, and a frame held the way libpcap hands one over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "agents/proto/pcap/libpcap.hpp"

namespace bwpcap::fake {

using Bytes = std::vector<std::uint8_t>;

// What the builder puts in the IP and TCP headers unless told otherwise.
inline constexpr std::array<std::uint8_t, 4> kSrc4 = {10, 0, 0, 1};
inline constexpr std::array<std::uint8_t, 4> kDst4 = {192, 168, 7, 9};
inline constexpr std::array<std::uint8_t, 16> kSrc6 = {0x20, 0x01, 0x0d, 0xb8, 1, 2,  3,  4,
                                                       5,    6,    7,    8,    9, 10, 11, 12};
inline constexpr std::array<std::uint8_t, 16> kDst6 = {
    0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x42, 0x43};
inline constexpr std::uint16_t kSport = 40000;
inline constexpr std::uint16_t kDport = 443;
inline constexpr std::uint32_t kSeq = 0x01020304;
inline constexpr std::uint32_t kAck = 0xA0B0C0D0;

struct Ip4Opts {
  std::uint8_t version = 4;
  std::uint8_t ihl = 5;
  std::uint8_t proto = 6;
  int total = -1;  // -1: the real length of the IP packet
};

struct Ip6Opts {
  std::uint8_t version = 6;
  std::uint8_t next = 6;
  int payloadLen = -1;  // -1: the real length after the fixed header
};

struct TcpOpts {
  std::uint8_t doff = 5;
  std::uint16_t flags = 0x018;  // ACK|PSH; the low 9 bits of the word at 12
  std::uint8_t reserved = 0;    // bits 9..11 of that word
  std::uint16_t sport = kSport;
};

// Builds frames layer by layer; the IP length field is filled in from what
// follows the IP header unless a test overrides it.
class FrameBuilder {
 public:
  // Two MAC addresses, then the types in turn: every type but the last is a
  // tag followed by its two-byte tag control field.
  FrameBuilder& Eth(std::initializer_list<std::uint16_t> types);
  // Linux cooked header: 14 bytes before the protocol field, then the types as
  // for Eth (a non-tag type before the last makes bytes 18..19 the next type).
  FrameBuilder& Sll(std::initializer_list<std::uint16_t> types);
  // BSD loopback: the family in this machine's byte order.
  FrameBuilder& Bsd(std::uint32_t family);
  FrameBuilder& Raw(const Bytes& bytes);
  FrameBuilder& Ip4(Ip4Opts o = {});
  FrameBuilder& Ip6(Ip6Opts o = {});
  FrameBuilder& Tcp(TcpOpts o = {});
  // n bytes "abc...zab..." of payload.
  FrameBuilder& Payload(std::size_t n);
  FrameBuilder& Payload(std::string_view text);
  // Link-layer fill after the IP packet, outside the IP length.
  FrameBuilder& Pad(std::size_t n);
  // Keep only the first n bytes, as a short capture buffer would.
  FrameBuilder& Truncate(std::size_t n);

  Bytes Build() const;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void Put(std::initializer_list<std::uint8_t> bytes);
  void Put16(std::uint16_t v);
  void Put32(std::uint32_t v);
  void Types(std::initializer_list<std::uint16_t> types);

  Bytes b_;
  std::size_t ipStart_ = kNone;
  bool ipv6_ = false;
  int lenOverride_ = -1;
  std::size_t pad_ = 0;
  std::size_t truncate_ = kNone;
};

inline FrameBuilder F() { return FrameBuilder(); }

// A captured frame: its bytes and how many more of them there are than the
// wire length (caplen - len; negative for a frame cut short).
struct Frame {
  Bytes bytes;
  std::int64_t lenDelta = 0;
};

// libpcap's record header for `f`: caplen is its size, len follows from
// lenDelta, time 1700000000.25 s.
pcap_pkthdr HeaderFor(const Frame& f);

// A frame in a heap block of exactly caplen bytes, as libpcap hands one to a
// packet handler, so a read past it is a read past an allocation.
struct Captured {
  explicit Captured(const Bytes& frame, std::int64_t lenDelta = 0);
  std::unique_ptr<std::uint8_t[]> data;
  pcap_pkthdr hdr;
};

}  // namespace bwpcap::fake
