/*
 * Runs NewPacketAllocless over frames built with F and checks the status and the record it leaves
 * behind; smaller tests cover the status names, an empty TcpPacket and Load(). The table from
 * Cases() feeds three tests: the expected decodes, the cutting short of decodable frames, and the
 * allocation count. Frames reach the decoder as a Captured, which holds the header and the bytes,
 * while two tests build the header by hand and pass null data to prove that the lengths are
 * checked first.
 */
#include "agents/proto/pcap/pkt/pkt_unsafe.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "agents/proto/pcap/libpcap.hpp"
#include "agents/proto/pcap/testing/alloc_counter.hpp"
#include "agents/proto/pcap/testing/frames.hpp"

namespace pkt {
namespace {

using bwpcap::fake::Bytes;
using bwpcap::fake::Captured;
using bwpcap::fake::F;
using bwpcap::fake::kAck;
using bwpcap::fake::kDport;
using bwpcap::fake::kDst4;
using bwpcap::fake::kDst6;
using bwpcap::fake::kSeq;
using bwpcap::fake::kSport;
using bwpcap::fake::kSrc4;
using bwpcap::fake::kSrc6;

// On success p.Payload points into cap.data, so cap has to outlive every look at the payload.
PktDecodeStatus Decode(const Captured& cap, int dlt, TcpPacket& p) {
  return NewPacketAllocless(cap.hdr, cap.data.get(), dlt, p);
}

// Lays the four words out as they sit in memory. The decoder stores address bytes unconverted, so
// copying them back gives packet order on any host, and a byte swap in the decoder would show up
// as a mismatch.
std::array<std::uint8_t, 16> AddrBytes(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2,
                                       std::uint32_t a3) {
  std::array<std::uint8_t, 16> out{};
  const std::uint32_t w[4] = {a0, a1, a2, a3};
  std::memcpy(out.data(), w, 16);
  return out;
}

// Puts an IPv4 address in the first four bytes and zeros in the other twelve, so comparing it with
// AddrBytes also proves that words 1 to 3 of the record are zero.
std::array<std::uint8_t, 16> Widen(const std::array<std::uint8_t, 4>& v4) {
  std::array<std::uint8_t, 16> out{};
  std::memcpy(out.data(), v4.data(), 4);
  return out;
}

// One row of the decode table. Rows are filled by position, so a new field belongs at the end,
// with a default that leaves the existing rows unchanged.
struct Case {
  // Also acts as a filter: the truncation test skips rows whose name contains "fill".
  std::string name;
  int dlt;
  Bytes frame;
  PktDecodeStatus want;
  std::size_t payloadOff = 0;  // for kOk: where the payload starts in the frame
  std::size_t payloadLen = 0;
  // IP header plus TCP header in bytes, without the link header: 20 + 20 = 40 for plain IPv4, 40 +
  // 20 = 60 for IPv6, 24 + 20 = 44 with ihl 6, and 20 + 32 = 52 with doff 8.
  std::uint16_t headerLen = 0;
  bool ipv4 = true;
  // A positive value puts caplen above len: 1 gives kLong, while 16 decodes on a cooked capture,
  // though 15 there and 16 on Ethernet or BSD loopback are still long. A negative value puts
  // caplen below len and gives kShort.
  std::int64_t lenDelta = 0;  // header.len = caplen - lenDelta
};

// Payload offsets are the sum of the headers before it. Ethernet is 14, cooked 16 and BSD loopback
// 4 bytes, and each VLAN tag adds 4: plain Ethernet with IPv4 gives 14 + 20 + 20 = 54, one tag 58,
// and two tags with IPv6 14 + 8 + 40 + 20 = 82. In the failing rows, Truncate(14 + 19) and its
// like stop one byte before a header is complete.
std::vector<Case> Cases() {
  return {
      // Decoded frames.
      {"eth ipv4", 1, F().Eth({0x0800}).Ip4().Tcp().Payload(10).Build(), kOk, 54, 10, 40},
      {"eth 802.1Q tag", 1, F().Eth({0x8100, 0x0800}).Ip4().Tcp().Payload(3).Build(), kOk, 58, 3,
       40},
      {"eth 0x9100 tag", 1, F().Eth({0x9100, 0x0800}).Ip4().Tcp().Payload(3).Build(), kOk, 58, 3,
       40},
      {"eth QinQ ipv6", 1, F().Eth({0x88A8, 0x8100, 0x86DD}).Ip6().Tcp().Payload(5).Build(), kOk,
       82, 5, 60, false},
      {"eth type 0 is ipv4 at 16", 1,
       F().Eth({0x0000}).Raw({0xAA, 0xAA}).Ip4().Tcp().Payload(2).Build(), kOk, 56, 2, 40},
      {"eth ipv6", 1, F().Eth({0x86DD}).Ip6().Tcp().Payload(7).Build(), kOk, 74, 7, 60, false},
      {"sll ipv4", 113, F().Sll({0x0800}).Ip4().Tcp().Payload(4).Build(), kOk, 56, 4, 40},
      {"sll caplen is len+16", 113, F().Sll({0x0800}).Ip4().Tcp().Payload(4).Build(), kOk, 56, 4,
       40, true, 16},
      {"sll ipv6", 113, F().Sll({0x86DD}).Ip6().Tcp().Payload(1).Build(), kOk, 76, 1, 60, false},
      {"sll vlan tag", 113, F().Sll({0x8100, 0x0800}).Ip4().Tcp().Build(), kOk, 60, 0, 40},
      {"sll fallback ipv4 at 20", 113, F().Sll({0x0004, 0x0800}).Ip4().Tcp().Payload(2).Build(),
       kOk, 60, 2, 40},
      {"sll fallback ipv6", 113, F().Sll({0x0019, 0x86DD}).Ip6().Tcp().Build(), kOk, 80, 0, 60,
       false},
      {"bsd family 2", 0, F().Bsd(2).Ip4().Tcp().Payload(6).Build(), kOk, 44, 6, 40},
      {"bsd family 24", 0, F().Bsd(24).Ip6().Tcp().Payload(6).Build(), kOk, 64, 6, 60, false},
      {"bsd family 28", 0, F().Bsd(28).Ip6().Tcp().Build(), kOk, 64, 0, 60, false},
      {"bsd family 30", 0, F().Bsd(30).Ip6().Tcp().Build(), kOk, 64, 0, 60, false},
      {"ihl 5 doff 8 total 52 has empty payload", 1,
       F().Eth({0x0800}).Ip4({.total = 52}).Tcp({.doff = 8}).Build(), kOk, 66, 0, 52},
      {"ipv4 options", 1, F().Eth({0x0800}).Ip4({.ihl = 6}).Tcp().Payload(1).Build(), kOk, 58, 1,
       44},
      {"ipv4 trailing fill not in payload", 1,
       F().Eth({0x0800}).Ip4().Tcp().Payload(3).Pad(6).Build(), kOk, 54, 3, 40},
      {"ipv4 all fill, empty payload", 1, F().Eth({0x0800}).Ip4().Tcp().Pad(6).Build(), kOk, 54, 0,
       40},
      {"ipv6 trailing fill not in payload", 1,
       F().Eth({0x86DD}).Ip6().Tcp().Payload(2).Pad(4).Build(), kOk, 74, 2, 60, false},

      // Lengths.
      {"long", 1, F().Eth({0x0800}).Ip4().Tcp().Build(), kLong, 0, 0, 0, true, 1},
      {"eth caplen len+16 is long", 1, F().Eth({0x0800}).Ip4().Tcp().Build(), kLong, 0, 0, 0, true,
       16},
      {"bsd caplen len+16 is long", 0, F().Bsd(2).Ip4().Tcp().Build(), kLong, 0, 0, 0, true, 16},
      {"sll caplen len+15 is long", 113, F().Sll({0x0800}).Ip4().Tcp().Build(), kLong, 0, 0, 0,
       true, 15},
      {"short", 1, F().Eth({0x0800}).Ip4().Tcp().Build(), kShort, 0, 0, 0, true, -1},
      {"sll short", 113, F().Sll({0x0800}).Ip4().Tcp().Build(), kShort, 0, 0, 0, true, -16},

      // Link layers.
      {"sll other protocol", 113, F().Sll({0x0806, 0x0001}).Raw(Bytes(40, 0)).Build(), kSll},
      {"sll header cut", 113, Bytes(15, 0), kSll},
      {"sll fallback bytes cut", 113, F().Sll({0x0004}).Raw({0x00, 0x00, 0x08}).Build(), kSll},
      {"sll tags past caplen", 113, F().Sll({0x8100, 0x8100}).Build(), kSll},
      {"eth arp", 1, F().Eth({0x0806}).Raw(Bytes(40, 0)).Build(), kEth},
      {"eth empty", 1, Bytes{}, kEth},
      {"eth header cut", 1, Bytes(13, 0), kEth},
      {"eth tags past caplen", 1, F().Eth({0x8100, 0x88A8}).Build(), kEth},
      {"eth tag then arp", 1, F().Eth({0x8100, 0x0806}).Raw(Bytes(40, 0)).Build(), kEth},
      {"bsd family 7", 0, F().Bsd(7).Ip4().Tcp().Build(), kBsd},
      {"bsd family 2 byte-swapped", 0, F().Bsd(0x02000000).Ip4().Tcp().Build(), kBsd},
      {"bsd header cut", 0, Bytes{2, 0, 0}, kBsd},
      {"unknown dlt 105", 105, F().Eth({0x0800}).Ip4().Tcp().Build(), kUnkDlt},
      {"unknown dlt -1", -1, F().Eth({0x0800}).Ip4().Tcp().Build(), kUnkDlt},

      // IPv4.
      {"ipv4 udp", 1, F().Eth({0x0800}).Ip4({.proto = 17}).Tcp().Build(), kInvIp4},
      {"ipv4 type carrying version 6", 1, F().Eth({0x0800}).Ip6().Tcp().Build(), kInvIp4},
      {"ipv4 ihl 4", 1, F().Eth({0x0800}).Ip4({.ihl = 4}).Tcp().Build(), kInvIp4},
      {"ipv4 header cut", 1, F().Eth({0x0800}).Ip4().Tcp().Truncate(14 + 19).Build(), kInvIp4},
      {"ipv4 options cut", 1, F().Eth({0x0800}).Ip4({.ihl = 15}).Tcp().Truncate(14 + 50).Build(),
       kInvIp4},
      {"tcp4 doff 4", 1, F().Eth({0x0800}).Ip4().Tcp({.doff = 4}).Build(), kInvTcp4},
      {"tcp4 header cut", 1, F().Eth({0x0800}).Ip4().Tcp().Truncate(14 + 20 + 19).Build(),
       kInvTcp4},
      {"tcp4 options cut", 1,
       F().Eth({0x0800}).Ip4().Tcp({.doff = 15}).Truncate(14 + 20 + 40).Build(), kInvTcp4},
      {"ipv4 total below headers", 1, F().Eth({0x0800}).Ip4({.total = 39}).Tcp().Build(), kInv4},
      {"ipv4 total past caplen", 1, F().Eth({0x0800}).Ip4({.total = 100}).Tcp().Payload(10).Build(),
       kInv4},
      {"ipv4 total one past caplen", 1, F().Eth({0x0800}).Ip4({.total = 41}).Tcp().Build(), kInv4},

      // IPv6.
      {"ipv6 hop-by-hop before tcp", 1, F().Eth({0x86DD}).Ip6({.next = 0}).Tcp().Build(), kInvIp6},
      {"ipv6 type carrying version 4", 1, F().Eth({0x86DD}).Ip4().Tcp().Build(), kInvIp6},
      {"ipv6 header cut", 1, F().Eth({0x86DD}).Ip6().Truncate(14 + 39).Build(), kInvIp6},
      {"tcp6 doff 3", 1, F().Eth({0x86DD}).Ip6().Tcp({.doff = 3}).Build(), kInvTcp6},
      {"tcp6 header cut", 1, F().Eth({0x86DD}).Ip6().Tcp().Truncate(14 + 40 + 19).Build(),
       kInvTcp6},
      {"tcp6 options cut", 1,
       F().Eth({0x86DD}).Ip6().Tcp({.doff = 6}).Truncate(14 + 40 + 23).Build(), kInvTcp6},
      {"ipv6 payload length below tcp header", 1,
       F().Eth({0x86DD}).Ip6({.payloadLen = 19}).Tcp().Build(), kInv6},
      {"ipv6 payload past caplen", 1,
       F().Eth({0x86DD}).Ip6({.payloadLen = 31}).Tcp().Payload(10).Build(), kInv6},
  };
}

TEST(NewPacketAllocless, DecodesTableOfFrames) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Captured cap(c.frame, c.lenDelta);
    TcpPacket p;
    const PktDecodeStatus got = Decode(cap, c.dlt, p);
    // Compares names rather than codes because a uint8_t would print as a character on failure.
    EXPECT_EQ(String(got), String(c.want));
    // EXPECT_EQ does not stop the test, so a wrong status must skip the field checks here; a frame
    // that is meant to fail has no fields to compare.
    if (got != kOk || c.want != kOk) continue;
    EXPECT_EQ(p.IsIPv4, c.ipv4);
    EXPECT_EQ(p.HeaderLen, c.headerLen);
    // Comparing pointers proves that the payload is a view into the capture and not a copy. It
    // also fixes where an empty payload starts: right behind the TCP header.
    EXPECT_EQ(p.Payload.data(), cap.data.get() + c.payloadOff);
    EXPECT_EQ(p.Payload.size(), c.payloadLen);
    EXPECT_EQ(p.Source, kSport);
    EXPECT_EQ(p.Dest, kDport);
    EXPECT_EQ(p.Seq, kSeq);
    EXPECT_EQ(p.AckSeq, kAck);
    EXPECT_EQ(p.Flags, 0x018);
    EXPECT_EQ(AddrBytes(p.SrcAddr0, p.SrcAddr1, p.SrcAddr2, p.SrcAddr3),
              c.ipv4 ? Widen(kSrc4) : kSrc6);
    EXPECT_EQ(AddrBytes(p.DstAddr0, p.DstAddr1, p.DstAddr2, p.DstAddr3),
              c.ipv4 ? Widen(kDst4) : kDst6);
  }
}

// Every strict prefix of a decodable frame (without fill) reaches past its
// captured bytes somewhere, so none of them may decode.
TEST(NewPacketAllocless, RejectsEveryTruncationOfDecodableFrames) {
  for (const Case& c : Cases()) {
    // Fill lies beyond the length the IP header states, so a frame that loses only fill still
    // decodes and would break the rule. Rows with a length delta are left out because the prefixes
    // below are captured with the default one.
    if (c.want != kOk || c.lenDelta != 0 || c.name.find("fill") != std::string::npos) continue;
    // Starts at the empty frame and stops one byte short of the full one. For "eth ipv4" that is 0
    // to 63 of 64 bytes; at 63 the headers are whole, but the IPv4 total of 50 still ends at 14 +
    // 50 = 64.
    for (std::size_t n = 0; n < c.frame.size(); ++n) {
      Captured cap(Bytes(c.frame.begin(), c.frame.begin() + static_cast<std::ptrdiff_t>(n)));
      TcpPacket p;
      EXPECT_NE(Decode(cap, c.dlt, p), kOk) << c.name << " cut to " << n;
    }
  }
}

// The ninth flag, 0x100, shares a byte with the three reserved bits and the data offset. Setting
// the reserved bits to 7 with flags 0 must therefore give 0, and with 0x1FF must give exactly
// 0x1FF.
TEST(NewPacketAllocless, FlagsKeepLowNineBits) {
  struct Row {
    std::uint16_t flags;
    std::uint8_t reserved;
    std::uint16_t want;
  };
  for (const Row& r : {Row{0x002, 0, 0x002}, Row{0x1FF, 7, 0x1FF}, Row{0x100, 0, 0x100},
                       Row{0x000, 7, 0x000}, Row{0x011, 5, 0x011}}) {
    Captured cap(F().Eth({0x0800}).Ip4().Tcp({.flags = r.flags, .reserved = r.reserved}).Build());
    TcpPacket p;
    ASSERT_EQ(Decode(cap, 1, p), kOk);
    EXPECT_EQ(p.Flags, r.want) << std::hex << r.flags;
  }
}

// Microseconds outside 0 to 999999 move whole seconds, rounding down: 100 s and -1500000 us become
// 98 s plus 500 ms. Signed 64-bit nanoseconds reach about 9.22e9 seconds either side of 1970, so
// 9300000000 has to clamp. With kMax seconds even adding the carry of 2 would overflow, so that
// row checks that the sum is guarded too.
TEST(NewPacketAllocless, CapturedTimeCarriesAndBorrowsSeconds) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Row {
    const char* name;
    std::int64_t sec, usec;
    TimePoint want;
  };
  const Row rows[] = {
      {"plain", 100, 250000, TimePoint(seconds(100) + nanoseconds(250000000))},
      {"zero", 0, 0, TimePoint()},
      {"carry 1.5s", 100, 1500000, TimePoint(seconds(101) + nanoseconds(500000000))},
      {"exactly 1s", 100, 1000000, TimePoint(seconds(101))},
      {"borrow -1.5s", 100, -1500000, TimePoint(seconds(98) + nanoseconds(500000000))},
      {"borrow -1us", 100, -1, TimePoint(seconds(99) + nanoseconds(999999000))},
      {"negative seconds", -5, 999999, TimePoint(seconds(-5) + nanoseconds(999999000))},
      {"huge usec clamps", 0, kMax, TimePoint::max()},
      {"huge negative usec clamps", 0, kMin, TimePoint::min()},
      {"seconds past clock range clamp", 9300000000, 0, TimePoint::max()},
      {"seconds before clock range clamp", -9300000000, 0, TimePoint::min()},
      {"max seconds plus carry clamps", kMax, 2000000, TimePoint::max()},
  };
  for (const Row& r : rows) {
    Captured cap(F().Eth({0x0800}).Ip4().Tcp().Build());
    cap.hdr.ts.tv_sec = r.sec;
    cap.hdr.ts.tv_usec = r.usec;
    TcpPacket p;
    ASSERT_EQ(Decode(cap, 1, p), kOk) << r.name;
    EXPECT_EQ(p.Timestamp, r.want) << r.name;
  }
}

// A length failure comes before any write, so a reused record keeps its old contents. IsIPv4
// starts false because the decoder sets it to true for this frame once the lengths pass.
TEST(NewPacketAllocless, LengthFailureWritesNothing) {
  TcpPacket sentinel;
  sentinel.Seq = 77;
  sentinel.IsIPv4 = false;
  sentinel.Timestamp = TimePoint(std::chrono::seconds(5));
  for (std::int64_t delta : {1, -1, 16}) {
    Captured cap(F().Eth({0x0800}).Ip4().Tcp().Build(), delta);
    TcpPacket p = sentinel;
    EXPECT_NE(Decode(cap, 1, p), kOk);
    EXPECT_EQ(p.Seq, 77u) << delta;
    EXPECT_TRUE(!p.IsIPv4 && p.Timestamp == sentinel.Timestamp) << delta;
    EXPECT_EQ(p.SrcAddr0 | p.DstAddr0 | p.Source | p.HeaderLen, 0u) << delta;
  }
}

// With null data any read would crash the test. The cooked exception does not apply either, as 96
// is not 1500 + 16.
TEST(NewPacketAllocless, ShortFrameIsRejectedBeforeAnyByteIsRead) {
  pcap_pkthdr hdr{};
  hdr.caplen = 96;
  hdr.len = 1500;
  TcpPacket p;
  EXPECT_EQ(NewPacketAllocless(hdr, nullptr, 1, p), kShort);
  EXPECT_EQ(NewPacketAllocless(hdr, nullptr, 113, p), kShort);
}

TEST(NewPacketAllocless, LenPlus16DoesNotWrap) {
  pcap_pkthdr hdr{};
  hdr.len = 0xFFFFFFF8u;  // len + 16 wraps to 8 in 32 bits
  // Equal to the wrapped sum, so 32-bit arithmetic would take this for the cooked exception and go
  // on to read the null data.
  hdr.caplen = 8;
  TcpPacket p;
  EXPECT_EQ(NewPacketAllocless(hdr, nullptr, 113, p), kShort);
}

// Once the lengths pass, the timestamp and the family are written before later checks can fail, so
// a caller must not take them as a sign of success. The family reads IPv4 even when the link layer
// is rejected, and turns false for an IPv6 frame.
TEST(NewPacketAllocless, TimestampAndFamilyStayWrittenAfterLaterFailure) {
  struct Row {
    const char* name;
    int dlt;
    Bytes frame;
    PktDecodeStatus want;
    bool ipv4;
  };
  const Row rows[] = {
      {"eth", 1, F().Eth({0x0806}).Raw(Bytes(30, 0)).Build(), kEth, true},
      {"unkdlt", 9, Bytes(60, 0), kUnkDlt, true},
      {"invip6", 1, F().Eth({0x86DD}).Ip6({.next = 17}).Tcp().Build(), kInvIp6, false},
      {"inv4", 1, F().Eth({0x0800}).Ip4({.total = 20}).Tcp().Build(), kInv4, true},
  };
  for (const Row& r : rows) {
    Captured cap(r.frame);
    cap.hdr.ts.tv_sec = 1234;
    cap.hdr.ts.tv_usec = 5;
    TcpPacket p;
    // Starts from the opposite value, so the check passes only if the decoder wrote the field.
    p.IsIPv4 = !r.ipv4;
    EXPECT_EQ(Decode(cap, r.dlt, p), r.want) << r.name;
    EXPECT_EQ(p.IsIPv4, r.ipv4) << r.name;
    EXPECT_EQ(p.Timestamp, TimePoint(std::chrono::seconds(1234) + std::chrono::microseconds(5)))
        << r.name;
  }
}

// A record may be reused for the next packet. IsRequest and Saved are left as the caller set them,
// while an IPv4 decode must clear address words 1 to 3, or bytes of an earlier IPv6 address would
// remain.
TEST(NewPacketAllocless, KeepsConsumerSwitchesAndOverwritesOldAddressWords) {
  TcpPacket p;
  p.IsRequest = true;
  p.Saved = true;
  p.DstAddr3 = p.SrcAddr2 = 0xFFFFFFFF;
  Captured cap(F().Eth({0x0800}).Ip4().Tcp().Payload(1).Build());
  ASSERT_EQ(Decode(cap, 1, p), kOk);
  EXPECT_TRUE(p.IsRequest);
  EXPECT_TRUE(p.Saved);
  EXPECT_EQ(p.DstAddr3, 0u);
  EXPECT_EQ(p.SrcAddr2, 0u);
}

TEST(NewPacketAllocless, AllocatesNothing) {
  std::vector<std::pair<int, Bytes>> frames;
  for (const Case& c : Cases()) frames.emplace_back(c.dlt, c.frame);
  std::vector<std::unique_ptr<Captured>> caps;
  // Every capture is built before counting starts, since building one may allocate. The row's
  // length delta is dropped here, so the rows for length failures run with the default lengths.
  for (auto& [dlt, frame] : frames) caps.push_back(std::make_unique<Captured>(frame));
  TcpPacket p;
  int decoded = 0;
  const std::uint64_t before = bwpcap::fake::Allocations();
  for (std::size_t k = 0; k < caps.size(); ++k)
    decoded += Decode(*caps[k], frames[k].first, p) == kOk;
  // Read before the EXPECT lines, so that whatever they allocate is not counted.
  const std::uint64_t after = bwpcap::fake::Allocations();
  EXPECT_EQ(after - before, 0u);
  // Keeps the zero count meaningful: if the frames were all rejected early, the full decode path
  // would never have been measured.
  EXPECT_GT(decoded, 10);
}

TEST(PktDecodeStatus, NamesEveryCode) {
  // Indexed by status code, so the order must match the constants, and raising kStatusCount needs
  // a new name here or the loop reads past the end.
  const char* want[] = {"ok",     "long",    "short", "sll",    "eth",     "bsd",  "unkdlt",
                        "invip4", "invtcp4", "inv4",  "invip6", "invtcp6", "inv6", "unknown"};
  for (int s = 0; s < kStatusCount; ++s)
    EXPECT_EQ(String(static_cast<PktDecodeStatus>(s)), want[s]);
  EXPECT_EQ(String(14), "unknown");
  EXPECT_EQ(String(200), "unknown");
  EXPECT_EQ(String(255), "unknown");
}

TEST(TcpPacket, NewRecordIsEmpty) {
  const TcpPacket p;
  EXPECT_EQ(p.DstAddr0 | p.DstAddr1 | p.DstAddr2 | p.DstAddr3, 0u);
  EXPECT_EQ(p.SrcAddr0 | p.SrcAddr1 | p.SrcAddr2 | p.SrcAddr3, 0u);
  EXPECT_EQ(p.AckSeq | p.Seq, 0u);
  EXPECT_EQ(p.Source | p.Dest | p.Flags | p.HeaderLen, 0);
  EXPECT_FALSE(p.IsRequest || p.Saved || p.IsIPv4);
  EXPECT_EQ(p.Timestamp.time_since_epoch().count(), 0);
  EXPECT_EQ(p.Payload.data(), nullptr);
  EXPECT_EQ(p.Payload.size(), 0u);
}

TEST(Load, CreatesTwoEmptyTablesOnce) {
  Load();
  const Tables* t = LoadedTables();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->first.empty());
  EXPECT_TRUE(t->second.empty());
  Load();
  // Compares addresses, because a second pair of empty tables would look the same by content.
  EXPECT_EQ(LoadedTables(), t);
}

}  // namespace
}  // namespace pkt
