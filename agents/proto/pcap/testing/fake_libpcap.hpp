// Tests only: a scripted stand-in for libpcap and the system library that
// records every call, so each failure the handle handles can be produced
// without privileges; and the real libpcap opening a savefile or a dead
// capture in place of an interface.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agents/proto/pcap/pcap_api.hpp"

namespace bwpcap::fake {

class FakeLibpcap : public Libpcap {
 public:
  // Status returned by a call, by its name in the call log ("activate",
  // "set_snaplen", "compile", "setfilter", "setvbuf", "fflush", ...);
  // absent names return 0.
  std::map<std::string, int> status;
  // Set to make pcap_create fail with this message.
  bool createFails = false;
  std::string createError = "no capture";
  int dlt = 1;                           // datalink result
  std::string lastError = "fake error";  // geterr result
  std::uint32_t programLength = 7;       // bf_len of a compiled program
  bool dumpFopenFails = false;
  bool fdopenFails = false;
  int getflFailAt = 0;  // the n-th F_GETFL fails (1-based; 0: never)
  int setflFailAt = 0;  // the n-th F_SETFL fails
  int flags = 0x8002;   // flags F_GETFL reports (O_RDWR | O_LARGEFILE)
  // Results of successive dispatch calls; a positive result first delivers
  // that many packets. With none left, dispatch waits for breakloop and
  // returns -2, as libpcap does.
  std::deque<int> dispatchResults;
  pcap_stat counts{};  // what stats reports; its status is status["stats"]

  pcap_t* handle() { return reinterpret_cast<pcap_t*>(&handleToken_); }
  std::FILE* stream() { return reinterpret_cast<std::FILE*>(&streamToken_); }
  pcap_dumper_t* writer() { return reinterpret_cast<pcap_dumper_t*>(&writerToken_); }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  int count(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const std::string& c) {
      return c == name || c.rfind(name + " ", 0) == 0;
    }));
  }
  // Appends an entry of the caller's own (for hooks around the handle).
  void note(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(entry);
  }
  // Flags last written with F_SETFL.
  int lastSetFlags() const { return lastSetFlags_.load(); }
  char* vbufBuffer() const { return vbufBuffer_; }

  pcap_t* create(const char* device, char* errbuf) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(fmt::format("create {}", device));
      closed_ = false;  // a new capture
      activated_ = false;
    }
    if (createFails) {
      fmt::format_to_n(errbuf, PCAP_ERRBUF_SIZE - 1, "{}", createError);
      return nullptr;
    }
    return handle();
  }
  int set_buffer_size(pcap_t*, int bytes) override { return setter("set_buffer_size", bytes); }
  int set_snaplen(pcap_t*, int snaplen) override { return setter("set_snaplen", snaplen); }
  int set_promisc(pcap_t*, int on) override { return setter("set_promisc", on); }
  int set_timeout(pcap_t*, int ms) override { return setter("set_timeout", ms); }
  int activate(pcap_t*) override {
    note("activate");
    const int s = result("activate");
    if (s >= 0) activated_ = true;
    return s;
  }
  int datalink(pcap_t*) override {
    note("datalink");
    return dlt;
  }
  const char* geterr(pcap_t*) override {
    note("geterr");
    return lastError.c_str();
  }
  int compile(pcap_t*, bpf_program* program, const char* expression, int optimize,
              bpf_u_int32 netmask) override {
    note(fmt::format("compile {} {} {:#x}", expression, optimize, netmask));
    const int s = result("compile");
    if (s == 0) {
      program->bf_len = programLength;
      program->bf_insns = &instruction_;
    }
    return s;
  }
  int setfilter(pcap_t*, bpf_program* program) override {
    note(fmt::format("setfilter {}", program->bf_len));
    return result("setfilter");
  }
  void freecode(bpf_program* program) override {
    note("freecode");
    program->bf_len = 0;
    program->bf_insns = nullptr;
  }
  pcap_dumper_t* dump_fopen(pcap_t*, std::FILE* f) override {
    note(f == stream() ? "dump_fopen" : "dump_fopen on a foreign stream");
    return dumpFopenFails ? nullptr : writer();
  }
  void dump(pcap_dumper_t* w, const pcap_pkthdr* header, const u_char*) override {
    note(fmt::format("dump {}{}", header->caplen, w == writer() ? "" : " to a foreign writer"));
  }
  int dump_flush(pcap_dumper_t*) override {
    note("dump_flush");
    return result("dump_flush");
  }
  int dispatch(pcap_t* p, int count, pcap_handler callback, u_char* user) override {
    note(fmt::format("dispatch {}", count));
    int n;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (dispatchResults.empty()) {
        broken_.wait(lock, [&] { return breakRequested_; });
        breakRequested_ = false;
        return -2;
      }
      n = dispatchResults.front();
      dispatchResults.pop_front();
    }
    for (int i = 0; i < n; ++i) {
      pcap_pkthdr header{};
      header.caplen = header.len = static_cast<bpf_u_int32>(60 + i);
      static const u_char bytes[128] = {};
      callback(user, &header, bytes);
    }
    (void)p;
    return n;
  }
  bool offline(pcap_t*) override {
    note("offline");
    return offline_;
  }
  void breakloop(pcap_t*) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(closed_ ? "breakloop after close" : "breakloop");
      breakRequested_ = true;
    }
    broken_.notify_all();
  }
  int stats(pcap_t*, pcap_stat* out) override {
    note("stats");
    *out = counts;
    return result("stats");
  }
  void close(pcap_t*) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(closed_ ? "close again" : "close");
    closed_ = true;
  }
  int fcntl_getfl(int fd) override {
    note(fmt::format("getfl {}", fd));
    if (++getfl_ == getflFailAt || fd < 0) return -1;
    return flags;
  }
  int fcntl_setfl(int fd, int f) override {
    note(fmt::format("setfl {} {:#x}", fd, f));
    if (++setfl_ == setflFailAt) return -1;
    lastSetFlags_ = f;
    return 0;
  }
  std::FILE* fdopen(int fd, const char* mode) override {
    note(fmt::format("fdopen {} {}", fd, mode));
    return fdopenFails ? nullptr : stream();
  }
  void lock_by_caller(std::FILE* f) override {
    note(f == stream() ? "lock_by_caller" : "lock_by_caller on a foreign stream");
  }
  int setvbuf(std::FILE* f, char* buffer, int mode, std::size_t size) override {
    note(fmt::format("setvbuf{} {} {}", f == stream() ? "" : " on a foreign stream",
                     mode == _IOFBF ? "full" : "other", size));
    vbufBuffer_ = buffer;
    return result("setvbuf");
  }
  int fflush(std::FILE* f) override {
    note(f == stream() ? "fflush" : "fflush on a foreign stream");
    return result("fflush");
  }

  void setOffline(bool on) { offline_ = on; }

 private:
  int result(const std::string& name) const {
    auto it = status.find(name);
    return it == status.end() ? 0 : it->second;
  }
  int setter(const std::string& name, int value) {
    note(fmt::format("{} {}", name, value));
    // libpcap refuses every setting once the capture is active.
    if (activated_) return PCAP_ERROR_ACTIVATED;
    return result(name);
  }

  mutable std::mutex mu_;
  std::condition_variable broken_;
  std::vector<std::string> calls_;
  bool breakRequested_ = false;
  bool closed_ = false;
  bool activated_ = false;
  bool offline_ = false;
  int getfl_ = 0;
  int setfl_ = 0;
  std::atomic<int> lastSetFlags_{-1};
  char* vbufBuffer_ = nullptr;
  bpf_insn instruction_{};
  int handleToken_ = 0;
  int streamToken_ = 0;
  int writerToken_ = 0;
};

// The real libpcap, except that Create opens the savefile `path` instead of
// an interface (no privileges needed) and Activate accepts the capture,
// which a savefile reader is from the start.
class OfflineLibpcap : public SystemLibpcap {
 public:
  explicit OfflineLibpcap(std::string path) : path_(std::move(path)) {}
  pcap_t* create(const char*, char* errbuf) override {
    return pcap_open_offline(path_.c_str(), errbuf);
  }
  int activate(pcap_t*) override { return 0; }

 private:
  std::string path_;
};

// The real libpcap with Create making a capture that reads nothing
// (pcap_open_dead, Ethernet, 65535 bytes).
class DeadLibpcap : public SystemLibpcap {
 public:
  pcap_t* create(const char*, char*) override { return pcap_open_dead(DLT_EN10MB, 65535); }
  int activate(pcap_t*) override { return 0; }
};

}  // namespace bwpcap::fake
