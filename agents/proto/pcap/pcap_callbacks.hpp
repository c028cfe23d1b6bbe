// The decoding packet handlers: libpcap loop callbacks that decode each frame,
// count packets and failures on the handle and hand decoded segments to the
// handle's loopCallback.
#pragma once

#include "agents/proto/pcap/libpcap.hpp"

namespace bwpcap {

extern "C" {

// libpcap packet handler; `user` is the Pcap* the loop was started with.
// Decodes into a new record per packet and counts every failure under
// pktErr[13] ("unknown").
void goCallbackLoop(u_char* user, const pcap_pkthdr* header, const u_char* bytes) noexcept;

// libpcap packet handler; `user` is the Pcap*. Decodes into the handle's own
// Packet (overwritten by the next packet) and counts each failure under its
// own status.
void goCallbackLoopAllocless(u_char* user, const pcap_pkthdr* header, const u_char* bytes) noexcept;

}  // extern "C"

// The handlers in the form pcap_loop and pcap_dispatch take.
pcap_handler getCallbackLoop();
pcap_handler getCallbackLoopAllocless();

}  // namespace bwpcap
