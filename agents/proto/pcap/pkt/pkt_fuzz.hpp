// The packet decoder's fuzz input, decoded: shared by the libFuzzer target
// (pkt_fuzz.cpp) and pkt_replay, which runs a corpus without libFuzzer (on
// any architecture) and prints what the decoder made of each input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agents/proto/pcap/pkt/pkt_unsafe.hpp"

namespace pktfuzz {

// What one decode gave. The payload is described by where it starts in the
// captured bytes, its length and a hash of its bytes (the view itself dies
// with the frame).
struct Decoded {
  pkt::PktDecodeStatus status = pkt::kUnknown;
  pkt::TcpPacket packet;
  std::size_t payloadOffset = 0;
  std::uint64_t payloadHash = 0;
};

// Decodes one fuzz input as the target does, checking the same invariants (a
// broken one traps). False when the input is too short to be one.
bool Decode(const std::uint8_t* in, std::size_t size, Decoded& out);

}  // namespace pktfuzz
