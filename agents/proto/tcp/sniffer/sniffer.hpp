// Not a TCP sniffer, whatever the folder's name: the live-capture opener, for any traffic.
// The live-capture opener: one call that turns an interface name and its
// settings into an active capture handle, inside the namespace hook.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "agents/proto/pcap/pcap.hpp"
#include "core/caps/caps.hpp"
#include "core/result/result.hpp"
#include "log/log.hpp"

namespace sniffer {

// Sets the read-timeout floor (10 ms). Part of the load order; the floor is
// 10 before it runs as well.
void Load();

// The read-timeout floor in milliseconds.
std::int32_t ReadTimeoutFloor();

// What the opener calls into: libpcap, the namespace hook and the thread's
// capabilities. Tests substitute their own.
class OpenerSystem {
 public:
  virtual ~OpenerSystem() = default;

  // The libpcap seam the capture is made through; it outlives the handle.
  virtual bwpcap::Libpcap& libpcap() = 0;
  // Runs before the capture is made and returns the action that undoes it.
  virtual std::function<void()> enterNamespace() = 0;
  // The calling thread's capabilities, raised for the capture's creation
  // and activation only.
  virtual caps::Capabilities& capabilities() = 0;
};

// The real libpcap (bwpcap::RealLibpcap), namespace hook (enterCaptureNamespace)
// and capabilities (caps::RealCapabilities); never destroyed.
OpenerSystem& RealOpenerSystem();

// Creates and activates a capture on `device`: buffer size, snapshot length,
// promiscuous mode (only when asked; a refusal is logged and ignored) and the
// read timeout raised to the floor. The capture capabilities (caps::kCapture)
// are effective in the calling thread from the creation to the activation's
// end only, as far as its permitted set holds them. The first failing step is logged as one
// warning with its label; its error is returned, with no handle, after the
// half-built handle was released. The hook's undo action runs on every way out.
// Lines go to `log`.
result::Result<std::unique_ptr<bwpcap::Pcap>> CustomPcapOpenLive(
    std::string_view device, std::int32_t bufferSize, std::int32_t snaplen, bool promisc,
    std::int32_t timeout, OpenerSystem& api, logging::Logger& log);

// The platform's namespace hook (ps::SetDefaultNetNamespace).
std::function<void()> enterCaptureNamespace();

}  // namespace sniffer
