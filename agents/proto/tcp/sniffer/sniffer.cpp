/*
 * Opens a live capture in one call: enter the namespace hook, raise the capture capabilities,
 * create, configure and activate the handle, then lower the capabilities again. Failures are
 * logged and cleaned up after the lowering, and the hook's undo action comes last. The only state
 * shared between calls is the atomic read-timeout floor.
 */
#include "agents/proto/tcp/sniffer/sniffer.hpp"

#include <atomic>
#include <optional>
#include <tuple>
#include <utility>

#include "core/nodestructor/nodestructor.hpp"
#include "log/log.hpp"

namespace sniffer {
namespace {

constexpr std::int32_t kReadTimeoutFloor = 10;

std::atomic<std::int32_t> readTimeoutFloor{kReadTimeoutFloor};

// Runs the namespace hook's undo action when the opener returns, whichever
// way it returns, after everything else the opener did.
class UndoGuard {
 public:
  explicit UndoGuard(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~UndoGuard() {
    // Calling an empty std::function would throw, so a hook may return none.
    if (undo_) undo_();
  }
  // A copy would run the undo action a second time.
  UndoGuard(const UndoGuard&) = delete;
  UndoGuard& operator=(const UndoGuard&) = delete;

 private:
  std::function<void()> undo_;
};

class PlatformApi : public OpenerSystem {
 public:
  bwpcap::Libpcap& libpcap() override { return bwpcap::RealLibpcap(); }
  std::function<void()> enterNamespace() override { return enterCaptureNamespace(); }
  caps::Capabilities& capabilities() override { return caps::RealCapabilities(); }
};

}  // namespace

OpenerSystem& RealOpenerSystem() {
  static nodestructor::NoDestructor<PlatformApi> api;
  return *api;
}

void Load() { readTimeoutFloor.store(kReadTimeoutFloor); }

std::int32_t ReadTimeoutFloor() { return readTimeoutFloor.load(); }

result::Result<std::unique_ptr<bwpcap::Pcap>> CustomPcapOpenLive(
    std::string_view device, std::int32_t bufferSize, std::int32_t snaplen, bool promisc,
    std::int32_t timeout, OpenerSystem& api, logging::Logger& log) {
  // Declared first, so destroyed last: the undo action runs after the return value is built and
  // the other locals are gone.
  const UndoGuard undo(api.enterNamespace());

  // Held in an optional so that it can be ended before the function returns.
  std::optional<caps::Raised> raised(std::in_place, caps::kCapture, api.capabilities());
  auto [handle, err] = bwpcap::Pcap::Create(device, api.libpcap());
  const std::int32_t floor = ReadTimeoutFloor();
  // With a floor of 10, requests of 0 or -5 become 10, while 25 stays.
  const std::int32_t effectiveTimeout = timeout >= floor ? timeout : floor;

  // The step that failed and its error; no step when the handle is ready.
  const auto setUp = [&](bwpcap::Pcap& h) -> std::pair<const char*, result::Error> {
    if (auto e = h.SetBufferSize(bufferSize)) return {"SetBufferSize failed:", e};
    if (auto e = h.SetSnaplen(snaplen)) return {"SetSnaplen failed:", e};
    if (promisc) {
      if (auto e = h.SetPromisc(true)) log.Println("Cannot set promiscuous mode");
    }
    if (auto e = h.SetTimeout(effectiveTimeout)) return {"SetTimeout failed:", e};
    if (auto e = h.Activate()) return {"Activate failed:", e};
    return {nullptr, {}};
  };
  const char* step = "Create failed:";
  // After a failed creation there is no handle to set up and step keeps its label; a complete
  // setup turns step into nullptr.
  if (!err) std::tie(step, err) = setUp(*handle);
  // Lowered on success and failure alike, before any warning is written or the handle closed.
  raised.reset();

  if (step != nullptr) {
    log.Warnln(step, err);
    if (handle) handle->Close();
    return {nullptr, err};
  }
  return {std::move(handle), {}};
}

}  // namespace sniffer
