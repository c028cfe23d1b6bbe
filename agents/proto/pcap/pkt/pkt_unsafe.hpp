// Not unsafe, whatever the name: every read of a frame is checked against its length.
// Decoded TCP segments: the record the packet decoder fills and the result
// code of one decode.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

struct pcap_pkthdr;

namespace pkt {

// Result of one decode. Codes above 13 read as "unknown".
using PktDecodeStatus = std::uint8_t;

inline constexpr PktDecodeStatus kOk = 0;
inline constexpr PktDecodeStatus kLong = 1;
inline constexpr PktDecodeStatus kShort = 2;
inline constexpr PktDecodeStatus kSll = 3;
inline constexpr PktDecodeStatus kEth = 4;
inline constexpr PktDecodeStatus kBsd = 5;
inline constexpr PktDecodeStatus kUnkDlt = 6;
inline constexpr PktDecodeStatus kInvIp4 = 7;
inline constexpr PktDecodeStatus kInvTcp4 = 8;
inline constexpr PktDecodeStatus kInv4 = 9;
inline constexpr PktDecodeStatus kInvIp6 = 10;
inline constexpr PktDecodeStatus kInvTcp6 = 11;
inline constexpr PktDecodeStatus kInv6 = 12;
inline constexpr PktDecodeStatus kUnknown = 13;
inline constexpr int kStatusCount = 14;

// The name of a status: "ok", "long", ... "unknown" (also for codes above 13).
std::string_view String(PktDecodeStatus s);

// Capture time of a packet with nanosecond resolution, since 1970.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// One decoded TCP segment. Addresses hold their bytes in packet order (not
// converted); ports and sequence numbers are in host order.
struct TcpPacket {
  std::uint32_t DstAddr0 = 0, DstAddr1 = 0, DstAddr2 = 0, DstAddr3 = 0;
  std::uint32_t SrcAddr0 = 0, SrcAddr1 = 0, SrcAddr2 = 0, SrcAddr3 = 0;
  std::uint32_t AckSeq = 0;
  std::uint32_t Seq = 0;
  std::uint16_t Source = 0;
  std::uint16_t Dest = 0;
  std::uint16_t Flags = 0;
  std::uint16_t HeaderLen = 0;
  bool IsRequest = false;
  bool Saved = false;
  bool IsIPv4 = false;
  TimePoint Timestamp{};
  // View into the captured bytes; valid only while the packet handler runs.
  std::span<const std::uint8_t> Payload{};
};

// Decodes one captured frame of link-layer type `linkType` (0 BSD loopback,
// 1 Ethernet, 113 Linux cooked) into `packet`. Returns kOk, or the code of the
// first check that failed; reads nothing past header.caplen and allocates nothing.
PktDecodeStatus NewPacketAllocless(const pcap_pkthdr& header, const std::uint8_t* data,
                                   std::int32_t linkType, TcpPacket& packet);

// The module's two load-time tables. Nothing in this program fills or reads
// them, so they are plain empty string maps: no consumer exists to give them a
// richer shape, and an empty map costs no allocation.
struct Tables {
  std::unordered_map<std::string, std::string> first;
  std::unordered_map<std::string, std::string> second;
};

// Creates the tables once (later calls do nothing); part of the load order.
void Load();

// The tables made by Load(); null before it ran. Never destroyed.
const Tables* LoadedTables();

}  // namespace pkt
