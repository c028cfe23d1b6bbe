#include "agents/proto/pcap/pcap_callbacks.hpp"

#include <atomic>

#include "agents/proto/pcap/pcap.hpp"
#include "agents/proto/pcap/pkt/pkt_unsafe.hpp"

namespace bwpcap {
namespace {

// Hands a decoded record to the consumer and stops the loop when it asks to.
// A handle without a consumer just counts, rather than failing inside
// libpcap's loop on an empty function.
void deliver(Pcap& handle, pkt::TcpPacket& record) {
  if (handle.loopCallback && handle.loopCallback(record)) handle.BreakLoop();
}

}  // namespace

extern "C" void goCallbackLoop(u_char* user, const pcap_pkthdr* header,
                               const u_char* bytes) noexcept {
  Pcap& handle = *reinterpret_cast<Pcap*>(user);
  handle.pktCnt.fetch_add(1, std::memory_order_relaxed);
  pkt::TcpPacket record;
  if (pkt::NewPacketAllocless(*header, bytes, handle.datalinkType, record) != pkt::kOk) {
    handle.pktErr[pkt::kUnknown].fetch_add(1, std::memory_order_relaxed);
    return;
  }
  deliver(handle, record);
}

extern "C" void goCallbackLoopAllocless(u_char* user, const pcap_pkthdr* header,
                                        const u_char* bytes) noexcept {
  Pcap& handle = *reinterpret_cast<Pcap*>(user);
  handle.pktCnt.fetch_add(1, std::memory_order_relaxed);
  const pkt::PktDecodeStatus s =
      pkt::NewPacketAllocless(*header, bytes, handle.datalinkType, handle.Packet);
  if (s != pkt::kOk) {
    handle.pktErr[s].fetch_add(1, std::memory_order_relaxed);
    return;
  }
  deliver(handle, handle.Packet);
}

pcap_handler getCallbackLoop() { return &goCallbackLoop; }
pcap_handler getCallbackLoopAllocless() { return &goCallbackLoopAllocless; }

}  // namespace bwpcap
