// Tests only: savefiles written by libpcap's own writer.
#pragma once

#include <string>
#include <vector>

#include "agents/proto/pcap/testing/frames.hpp"

namespace bwpcap::fake {

// Writes a savefile with libpcap's own writer: link type `dlt`, snapshot
// length `snaplen`, one record per frame (wire length from its lenDelta),
// time stamps 1, 2, 3... seconds. False when libpcap can't open the file.
bool WriteSavefile(const std::string& path, int dlt, int snaplen, const std::vector<Frame>& frames);

}  // namespace bwpcap::fake
