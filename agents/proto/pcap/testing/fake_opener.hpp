// Tests only: the live-capture opener's platform over a FakeApi.
#pragma once

#include <functional>

#include "agents/proto/pcap/testing/fake_api.hpp"
#include "agents/proto/tcp/sniffer/sniffer.hpp"

namespace bwpcap::fake {

// Captures are made through `pcap`. The namespace hook notes "hook" in its
// call log and its undo action "undo", unless a test sets a hook of its own.
class FakeOpenerApi : public sniffer::Api {
 public:
  explicit FakeOpenerApi(FakeApi& pcap) : pcap_(pcap) {}

  bwpcap::Api& libpcap() override { return pcap_; }
  std::function<void()> enterNamespace() override {
    if (hook) return hook();
    pcap_.note("hook");
    return [this] { pcap_.note("undo"); };
  }

  std::function<std::function<void()>()> hook;

 private:
  FakeApi& pcap_;
};

}  // namespace bwpcap::fake
