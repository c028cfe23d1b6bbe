// Replays the packet decoder's fuzz corpus without libFuzzer, so that it runs
// on any architecture (under an emulator, say):
//
//   pkt_replay FILE|FOLDER...
//
// Each file named, and each file of each folder named (in name order), goes
// through the fuzz target's decode and checks; one line per input says what
// the decoder made of it:
//
//   NAME STATUS [v4|v6 SRC DST SPORT DPORT SEQ ACK FLAGS HEADERLEN REQUEST
//                NANOSECONDS PAYLOAD_OFFSET PAYLOAD_LENGTH PAYLOAD_HASH]
//
// (the fields after STATUS only for "ok"), so that two builds' outputs can be
// compared line by line. A broken invariant traps; an unreadable input is a
// message and status 1.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "agents/proto/pcap/pkt/pkt_fuzz.hpp"

namespace {

namespace fs = std::filesystem;

// An address as the bytes it holds, in packet order, whatever the machine's
// byte order.
std::string Address(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
  const std::uint32_t words[] = {w0, w1, w2, w3};
  unsigned char bytes[sizeof words];
  std::memcpy(bytes, words, sizeof words);
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

std::string Describe(const pktfuzz::Decoded& d) {
  std::string line(pkt::String(d.status));
  if (d.status != pkt::kOk) return line;
  const pkt::TcpPacket& p = d.packet;
  line += fmt::format(" {} {} {} {} {} {} {} {:x} {} {} {}", p.IsIPv4 ? "v4" : "v6",
                      Address(p.SrcAddr0, p.SrcAddr1, p.SrcAddr2, p.SrcAddr3),
                      Address(p.DstAddr0, p.DstAddr1, p.DstAddr2, p.DstAddr3), p.Source, p.Dest, p.Seq,
                      p.AckSeq, p.Flags, p.HeaderLen, p.IsRequest ? 1 : 0,
                      p.Timestamp.time_since_epoch().count());
  line += fmt::format(" {} {} {:016x}", d.payloadOffset, p.Payload.size(), d.payloadHash);
  return line;
}

bool Replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "pkt_replay: cannot read %s\n", file.c_str());
    return false;
  }
  pktfuzz::Decoded decoded;
  const std::string what = pktfuzz::Decode(data.data(), data.size(), decoded) ? Describe(decoded) : "too-short";
  std::printf("%s %s\n", file.filename().c_str(), what.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pkt_replay FILE|FOLDER...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    std::vector<fs::path> files;
    if (fs::is_directory(argv[i], ec)) {
      for (const auto& entry : fs::directory_iterator(argv[i], ec)) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else {
      files.emplace_back(argv[i]);
    }
    if (ec) {
      std::fprintf(stderr, "pkt_replay: %s: %s\n", argv[i], ec.message().c_str());
      return 1;
    }
    for (const auto& file : files) {
      if (!Replay(file)) return 1;
    }
  }
  return 0;
}
