// The capture handle: one libpcap live capture, its settings, filter
// installation and savefile output (the last two in pcap_posix.cpp).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agents/proto/pcap/libpcap.hpp"
#include "agents/proto/pcap/pcap_api.hpp"
#include "agents/proto/pcap/pkt/pkt_unsafe.hpp"
#include "core/result/result.hpp"

namespace bwpcap {

// What a handle shares with its stop requests: the capture and the lock that
// guards releasing it. A stop request keeps it alive on its own, so it never
// reaches a lock or capture that is gone.
struct CaptureState {
  explicit CaptureState(Libpcap& a) : api(a) {}
  Libpcap& api;
  std::mutex m;
  // Null when the handle holds no capture; cleared under `m`.
  std::atomic<pcap_t*> cptr{nullptr};
};

// Packet counts of a capture, as libpcap reports them.
struct Counts {
  std::uint32_t received = 0;   // handed to the capture by the kernel, drops included
  std::uint32_t dropped = 0;    // dropped by the kernel: no room in the buffer
  std::uint32_t ifdropped = 0;  // dropped by the interface
};

class Pcap {
 public:
  // Makes a handle and a capture for `device` (pcap_create) through `api`,
  // which must outlive the handle and its stop requests. On failure the
  // handle is still returned, without capture, with libpcap's message.
  static result::Result<std::unique_ptr<Pcap>> Create(std::string_view device, Libpcap& api);

  ~Pcap();  // releases the capture if Close was not called
  Pcap(const Pcap&) = delete;
  Pcap& operator=(const Pcap&) = delete;

  // Setters, valid before Activate. Errors are "(errnum=N)" with libpcap's
  // status; fields change only when libpcap accepts the value.
  // SetBufferSize refuses a negative size with "negative buffer size" and
  // treats only negative statuses as errors.
  result::Error SetBufferSize(std::int32_t bytes);
  result::Error SetSnaplen(std::int32_t length);
  result::Error SetPromisc(bool on);
  result::Error SetTimeout(std::int32_t milliseconds);

  // Starts the capture; any non-zero status (warnings too) is "(errnum=N)".
  // Stores the link-layer type; a negative one is "invalid DLT N".
  result::Error Activate();
  // libpcap's link-layer type of the capture, or its negative status.
  std::int32_t Datalink();
  // An error carrying libpcap's last message for the capture.
  result::Error GetErr();

  // Asks a capture loop on this handle to stop, from a short-lived thread
  // that does nothing once the capture is released; returns after 1 ms.
  void BreakLoop();
  // Releases the capture; later calls do nothing.
  void Close();

  // Compiles `expression` (optimised, netmask unknown) and attaches it.
  // Returns the instruction count, or 0 and libpcap's message. Successful
  // expressions are appended to Filters.
  result::Result<std::uint32_t> Setfilter(std::string_view expression);

  // Turns descriptor `fd` (-1: no file) into a savefile stream: blocking mode,
  // a buffered stdio stream and libpcap's writer, whose header is on the
  // descriptor when this returns. The writer is never closed, and it belongs
  // to the calling thread: stdio does not lock its stream, so Dump must run
  // on this same thread. Errors have fixed texts; on "invalid DLT N" the
  // capture is released.
  result::Result<pcap_dumper_t*> DumpFopen(int fd);
  // Appends every captured packet to `writer` until the loop is stopped
  // (BreakLoop) or fails; each batch reaches the descriptor before the loop
  // waits again.
  void Dump(pcap_dumper_t* writer);

  // libpcap's packet counts since the capture was activated (pcap_stats).
  // Fails with libpcap's message, or "no capture" once released.
  result::Result<Counts> Stats();

  // The libpcap capture, or null once released; for code that calls libpcap
  // on this handle (the capture callbacks).
  pcap_t* capture() const { return state_->cptr.load(); }
  Libpcap& api() const { return state_->api; }
  // Shared ownership of the capture and its lock, for tasks that may
  // outlive the handle.
  std::shared_ptr<CaptureState> state() const { return state_; }

  std::string FileName;                               // unused by this program
  std::string Device;                                 // interface given to Create
  std::vector<std::string> Filters;                   // installed expressions, oldest first
  std::function<bool(pkt::TcpPacket&)> loopCallback;  // consumer of decoded packets

 private:
  std::shared_ptr<CaptureState> state_;  // cptr and m

 public:
  pkt::TcpPacket Packet;  // reusable record of the decoding loop
  std::int32_t datalinkType = -1;
  std::int32_t Snaplen = 0;
  std::int32_t Promisc = 0;
  std::int32_t Timeout = 0;
  std::atomic<std::uint32_t> pktCnt{0};
  std::array<std::atomic<std::uint32_t>, pkt::kStatusCount> pktErr{};

 private:
  explicit Pcap(Libpcap& api);
};

// Sets (nonblock != 0) or clears O_NONBLOCK on `fd`, keeping its other flags.
// Returns 0, or -1 when reading or writing the flags fails.
int setnonblock_fd(int fd, int nonblock, Libpcap& api);

// Runs the capture loop on `capture`, appending each packet to `writer` and
// flushing after every batch, until libpcap reports a stop or an error.
void do_dump(pcap_t* capture, pcap_dumper_t* writer, Libpcap& api);

}  // namespace bwpcap
