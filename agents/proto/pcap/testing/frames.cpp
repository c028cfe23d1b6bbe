/*
 * Assembles test frames as plain bytes: each layer call appends to one shared buffer and returns
 * the builder, so the order of calls is the order on the wire. Starting an IP header records its
 * offset and length override, and Build uses them to patch the length field in a copy, once
 * everything after the header is known. With two IP headers only the later one gets a length; the
 * earlier keeps zero. HeaderFor and Captured put finished bytes into libpcap's record form.
 */
#include "agents/proto/pcap/testing/frames.hpp"

#include <cstring>

namespace bwpcap::fake {

FrameBuilder& FrameBuilder::Eth(std::initializer_list<std::uint16_t> types) {
  b_.insert(b_.end(), 12, 0xEE);
  Types(types);
  return *this;
}

FrameBuilder& FrameBuilder::Sll(std::initializer_list<std::uint16_t> types) {
  Put({0, 0, 0, 1, 0, 6, 2, 4, 6, 8, 10, 12, 0, 0});
  Types(types);
  return *this;
}

FrameBuilder& FrameBuilder::Bsd(std::uint32_t family) {
  std::uint8_t raw[4];
  std::memcpy(raw, &family, 4);
  b_.insert(b_.end(), raw, raw + 4);
  return *this;
}

FrameBuilder& FrameBuilder::Raw(const Bytes& bytes) {
  b_.insert(b_.end(), bytes.begin(), bytes.end());
  return *this;
}

FrameBuilder& FrameBuilder::Ip4(Ip4Opts o) {
  ipStart_ = b_.size();
  ipv6_ = false;
  lenOverride_ = o.total;
  Put({static_cast<std::uint8_t>(o.version << 4 | o.ihl), 0, 0, 0, 0x12, 0x34, 0x40, 0, 64, o.proto,
       0, 0});
  b_.insert(b_.end(), kSrc4.begin(), kSrc4.end());
  b_.insert(b_.end(), kDst4.begin(), kDst4.end());
  // An ihl of 7 adds (7 - 5) * 4 = 8 bytes. An ihl below 5 changes only the field: the header
  // still takes 20 bytes.
  if (o.ihl > 5) b_.insert(b_.end(), (o.ihl - 5) * 4, 0x01);  // NOP options
  return *this;
}

FrameBuilder& FrameBuilder::Ip6(Ip6Opts o) {
  ipStart_ = b_.size();
  ipv6_ = true;
  lenOverride_ = o.payloadLen;
  Put({static_cast<std::uint8_t>(o.version << 4), 0, 0, 0, 0, 0, o.next, 64});
  b_.insert(b_.end(), kSrc6.begin(), kSrc6.end());
  b_.insert(b_.end(), kDst6.begin(), kDst6.end());
  return *this;
}

FrameBuilder& FrameBuilder::Tcp(TcpOpts o) {
  // The defaults give 5 << 12 | 0 << 9 | 0x018 = 0x5018.
  const std::uint16_t word = static_cast<std::uint16_t>(o.doff << 12 | o.reserved << 9 | o.flags);
  Put16(o.sport);
  Put16(kDport);
  Put32(kSeq);
  Put32(kAck);
  Put16(word);
  Put({0xFA, 0xF0, 0, 0, 0, 0});
  if (o.doff > 5) b_.insert(b_.end(), (o.doff - 5) * 4, 0x01);
  return *this;
}

FrameBuilder& FrameBuilder::Payload(std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) b_.push_back(static_cast<std::uint8_t>('a' + k % 26));
  return *this;
}

FrameBuilder& FrameBuilder::Payload(std::string_view text) {
  b_.insert(b_.end(), text.begin(), text.end());
  return *this;
}

FrameBuilder& FrameBuilder::Pad(std::size_t n) {
  pad_ = n;
  return *this;
}

FrameBuilder& FrameBuilder::Truncate(std::size_t n) {
  truncate_ = n;
  return *this;
}

Bytes FrameBuilder::Build() const {
  Bytes out = b_;
  if (ipStart_ != kNone) {
    // IPv4 counts its own header, IPv6 leaves out its fixed 40 bytes: 20 bytes of TCP and 5 of
    // payload give 45 for IPv4 and 25 for IPv6.
    const std::size_t real = out.size() - ipStart_ - (ipv6_ ? 40 : 0);
    const std::size_t v = lenOverride_ >= 0 ? static_cast<std::size_t>(lenOverride_) : real;
    const std::size_t at = ipStart_ + (ipv6_ ? 4 : 2);
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
  }
  // Added after the length was computed, so the fill never counts as IP data. Truncation comes
  // last and can cut into the fill or the headers.
  out.insert(out.end(), pad_, 0x00);
  if (truncate_ < out.size()) out.resize(truncate_);
  return out;
}

void FrameBuilder::Put(std::initializer_list<std::uint8_t> bytes) { b_.insert(b_.end(), bytes); }

void FrameBuilder::Put16(std::uint16_t v) {
  Put({static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

void FrameBuilder::Put32(std::uint32_t v) {
  Put16(static_cast<std::uint16_t>(v >> 16));
  Put16(static_cast<std::uint16_t>(v));
}

void FrameBuilder::Types(std::initializer_list<std::uint16_t> types) {
  std::size_t k = 0;
  for (std::uint16_t t : types) {
    Put16(t);
    // {0x8100, 0x0800} becomes 81 00 00 64 08 00: no tag control follows the last type.
    if (++k < types.size()) Put16(0x0064);  // tag control: VLAN 100
  }
}

pcap_pkthdr HeaderFor(const Frame& f) {
  pcap_pkthdr h;
  std::memset(&h, 0, sizeof h);
  h.ts.tv_sec = 1700000000;
  h.ts.tv_usec = 250000;
  h.caplen = static_cast<std::uint32_t>(f.bytes.size());
  // Signed arithmetic, as lenDelta may be negative: 60 bytes with -40 give a wire length of 100.
  h.len = static_cast<std::uint32_t>(static_cast<std::int64_t>(f.bytes.size()) - f.lenDelta);
  return h;
}

Captured::Captured(const Bytes& frame, std::int64_t lenDelta)
    : data(new std::uint8_t[frame.size()]), hdr(HeaderFor({frame, lenDelta})) {
  // An empty vector's data() may be null, which memcpy must not be given.
  if (!frame.empty()) std::memcpy(data.get(), frame.data(), frame.size());
}

}  // namespace bwpcap::fake
