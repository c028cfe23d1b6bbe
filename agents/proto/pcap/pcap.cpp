#include "agents/proto/pcap/pcap.hpp"

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/task/task.hpp"

namespace bwpcap {
namespace {

result::Error statusError(int status) {
  return result::Error::New(fmt::format("(errnum={})", status));
}

// Owns a compiled filter program from a successful pcap_compile until
// pcap_freecode; releases it exactly once.
class CompiledProgram {
 public:
  explicit CompiledProgram(Libpcap& api) : api_(api) {}
  ~CompiledProgram() { Free(); }
  CompiledProgram(const CompiledProgram&) = delete;
  CompiledProgram& operator=(const CompiledProgram&) = delete;

  bpf_program* get() { return &program_; }
  void SetCompiled() { compiled_ = true; }
  void Free() {
    if (compiled_) api_.freecode(&program_);
    compiled_ = false;
  }

 private:
  Libpcap& api_;
  bpf_program program_{};
  bool compiled_ = false;
};

}  // namespace

Pcap::Pcap(Libpcap& api) : state_(std::make_shared<CaptureState>(api)) {}

Pcap::~Pcap() { Close(); }

result::Result<std::unique_ptr<Pcap>> Pcap::Create(std::string_view device, Libpcap& api) {
  std::unique_ptr<Pcap> handle(new Pcap(api));
  handle->Device = std::string(device);

  char errbuf[PCAP_ERRBUF_SIZE] = {};
  const std::string name(device);
  pcap_t* p = api.create(name.c_str(), errbuf);
  handle->state_->cptr.store(p);
  if (p == nullptr) {
    return {std::move(handle),
            result::Error::New(std::string(errbuf, ::strnlen(errbuf, sizeof errbuf)))};
  }
  return {std::move(handle), {}};
}

result::Error Pcap::SetBufferSize(std::int32_t bytes) {
  if (bytes < 0) return result::Error::New("negative buffer size");
  // libpcap reports warnings as positive statuses; only failures count here.
  const int status = api().set_buffer_size(capture(), bytes);
  if (status < 0) return statusError(status);
  return {};
}

result::Error Pcap::SetSnaplen(std::int32_t length) {
  const int status = api().set_snaplen(capture(), length);
  if (status != 0) return statusError(status);
  Snaplen = length;
  return {};
}

result::Error Pcap::SetPromisc(bool on) {
  const int status = api().set_promisc(capture(), on ? 1 : 0);
  if (status != 0) return statusError(status);
  Promisc = on ? 1 : 0;
  return {};
}

result::Error Pcap::SetTimeout(std::int32_t milliseconds) {
  const int status = api().set_timeout(capture(), milliseconds);
  if (status != 0) return statusError(status);
  Timeout = milliseconds;
  return {};
}

result::Error Pcap::Activate() {
  // A positive status is a warning on a capture that did start; the handle
  // still refuses it, so a capture never runs in a mode nobody asked for.
  const int status = api().activate(capture());
  if (status != 0) return statusError(status);
  datalinkType = Datalink();
  if (datalinkType < 0) return result::Error::New(fmt::format("invalid DLT {}", datalinkType));
  return {};
}

std::int32_t Pcap::Datalink() { return api().datalink(capture()); }

result::Error Pcap::GetErr() {
  const char* message = api().geterr(capture());
  return result::Error::New(message != nullptr ? message : "");
}

result::Result<Counts> Pcap::Stats() {
  pcap_t* p = capture();
  if (p == nullptr) return {{}, result::Error::New("no capture")};
  pcap_stat counts{};
  if (api().stats(p, &counts) != 0) return {{}, GetErr()};
  return {{counts.ps_recv, counts.ps_drop, counts.ps_ifdrop}, {}};
}

void Pcap::BreakLoop() {
  auto stop = [state = state_] {
    std::lock_guard<std::mutex> lock(state->m);
    if (pcap_t* p = state->cptr.load()) state->api.breakloop(p);
  };
  // No thread to be had: the request is made here. The lock is never held
  // by the capture loop, so asking from here cannot block on it.
  if (!task::StartDetached(stop, task::kSmallStack)) stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Pcap::Close() {
  if (capture() == nullptr) return;
  std::lock_guard<std::mutex> lock(state_->m);
  if (pcap_t* p = state_->cptr.exchange(nullptr)) state_->api.close(p);
}

result::Result<std::uint32_t> Pcap::Setfilter(std::string_view expression) {
  const std::string text(expression);
  CompiledProgram program(api());
  if (api().compile(capture(), program.get(), text.c_str(), 1, PCAP_NETMASK_UNKNOWN) == -1) {
    return {0, GetErr()};
  }
  program.SetCompiled();
  const std::uint32_t count = program.get()->bf_len;
  if (api().setfilter(capture(), program.get()) == -1) {
    program.Free();
    return {0, GetErr()};
  }
  Filters.push_back(text);
  program.Free();
  return {count, {}};
}

}  // namespace bwpcap
