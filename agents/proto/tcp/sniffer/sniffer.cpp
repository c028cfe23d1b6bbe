#include "agents/proto/tcp/sniffer/sniffer.hpp"

#include <atomic>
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
    if (undo_) undo_();
  }
  UndoGuard(const UndoGuard&) = delete;
  UndoGuard& operator=(const UndoGuard&) = delete;

 private:
  std::function<void()> undo_;
};

class PlatformApi : public Api {
 public:
  bwpcap::Api& libpcap() override { return bwpcap::RealApi(); }
  std::function<void()> enterNamespace() override { return enterCaptureNamespace(); }
};

}  // namespace

Api& RealApi() {
  static nodestructor::NoDestructor<PlatformApi> api;
  return *api;
}

void Load() { readTimeoutFloor.store(kReadTimeoutFloor); }

std::int32_t ReadTimeoutFloor() { return readTimeoutFloor.load(); }

result::Result<std::unique_ptr<bwpcap::Pcap>> CustomPcapOpenLive(std::string_view device,
                                                                 std::int32_t bufferSize,
                                                                 std::int32_t snaplen, bool promisc,
                                                                 std::int32_t timeout, Api& api,
                                                                 logging::Logger& log) {
  const UndoGuard undo(api.enterNamespace());

  auto [handle, err] = bwpcap::Pcap::Create(device, api.libpcap());
  const std::int32_t floor = ReadTimeoutFloor();
  const std::int32_t effectiveTimeout = timeout >= floor ? timeout : floor;

  const char* step = nullptr;
  if (err) {
    step = "Create failed:";
  } else if ((err = handle->SetBufferSize(bufferSize))) {
    step = "SetBufferSize failed:";
  } else if ((err = handle->SetSnaplen(snaplen))) {
    step = "SetSnaplen failed:";
  } else {
    if (promisc && handle->SetPromisc(true)) log.Println("Cannot set promiscuous mode");
    if ((err = handle->SetTimeout(effectiveTimeout))) {
      step = "SetTimeout failed:";
    } else if ((err = handle->Activate())) {
      step = "Activate failed:";
    }
  }

  if (step != nullptr) {
    log.Warnln(step, err);
    if (handle) handle->Close();
    return {nullptr, err};
  }
  return {std::move(handle), {}};
}

}  // namespace sniffer
