// Tests only: the live-capture opener's platform over a FakeLibpcap.
#pragma once

#include <functional>

#include "agents/proto/pcap/testing/fake_libpcap.hpp"
#include "agents/proto/tcp/sniffer/sniffer.hpp"
#include "core/caps/testing/fake_capabilities.hpp"

namespace sniffer::fake {

// Captures are made through `pcap`. The namespace hook notes "hook" in its
// call log and its undo action "undo", unless a test sets a hook of its own.
// The capabilities are `caps`, which holds the capture capabilities in its
// permitted set and notes in `pcap`'s call log when they are raised
// ("raise") and lowered ("lower").
class FakeOpenerSystem : public sniffer::OpenerSystem {
 public:
  explicit FakeOpenerSystem(bwpcap::fake::FakeLibpcap& pcap) : pcap_(pcap) {
    caps.sets.permitted = caps::kCapture;
  }

  bwpcap::Libpcap& libpcap() override { return pcap_; }
  std::function<void()> enterNamespace() override {
    if (hook) return hook();
    pcap_.note("hook");
    return [this] { pcap_.note("undo"); };
  }
  caps::Capabilities& capabilities() override { return noting_; }

  std::function<std::function<void()>()> hook;
  caps::fake::FakeCapabilities caps;

 private:
  // Passes every call on to `caps`, noting changes of the effective set.
  class NotingCapabilities final : public caps::Capabilities {
   public:
    explicit NotingCapabilities(FakeOpenerSystem& api) : api_(api) {}
    result::Result<caps::Sets> Get() override { return api_.caps.Get(); }
    result::Error Set(const caps::Sets& s) override {
      const std::uint64_t before = api_.caps.sets.effective;
      result::Error err = api_.caps.Set(s);
      if (!err && s.effective != before) api_.pcap_.note(s.effective > before ? "raise" : "lower");
      return err;
    }
    result::Error ClearAmbient() override { return api_.caps.ClearAmbient(); }
    result::Result<std::vector<caps::ThreadSets>> Threads() override { return api_.caps.Threads(); }
    void Sleep(std::chrono::milliseconds d) override { api_.caps.Sleep(d); }

   private:
    FakeOpenerSystem& api_;
  };

  bwpcap::fake::FakeLibpcap& pcap_;
  NotingCapabilities noting_{*this};
};

}  // namespace sniffer::fake
