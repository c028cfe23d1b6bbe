// Tests only: scratch directories and savefiles written by libpcap's own
// writer.
#pragma once

#include <string>
#include <vector>

#include "agents/proto/pcap/testing/frames.hpp"

namespace bwpcap::fake {

// A private directory under /tmp, removed with everything in it. path() is
// empty when it could not be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // `name` inside the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a savefile with libpcap's own writer: link type `dlt`, snapshot
// length `snaplen`, one record per frame (wire length from its lenDelta),
// time stamps 1, 2, 3... seconds. False when libpcap can't open the file.
bool WriteSavefile(const std::string& path, int dlt, int snaplen, const std::vector<Frame>& frames);

}  // namespace bwpcap::fake
