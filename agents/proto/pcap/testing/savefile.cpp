/*
 * Writes frames through a libpcap handle that has no device behind it and only supplies the link
 * type and snapshot length.
 */
#include "agents/proto/pcap/testing/savefile.hpp"

#include "agents/proto/pcap/libpcap.hpp"

namespace bwpcap::fake {

bool WriteSavefile(const std::string& path, int dlt, int snaplen,
                   const std::vector<Frame>& frames) {
  pcap_t* dead = pcap_open_dead(dlt, snaplen);
  if (dead == nullptr) return false;
  pcap_dumper_t* out = pcap_dump_open(dead, path.c_str());
  if (out == nullptr) {
    pcap_close(dead);
    return false;
  }
  long second = 1;
  for (const Frame& f : frames) {
    pcap_pkthdr header = HeaderFor(f);
    // Replaces HeaderFor's fixed time, so that records differ and keep their order.
    header.ts.tv_sec = second++;
    header.ts.tv_usec = 0;
    pcap_dump(reinterpret_cast<u_char*>(out), &header, f.bytes.data());
  }
  // The dumper is closed before the handle it was opened from.
  pcap_dump_close(out);
  pcap_close(dead);
  return true;
}

}  // namespace bwpcap::fake
