// Tests only: a Capabilities that keeps one thread's sets in memory and
// records every call.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/caps/caps.hpp"

namespace caps::fake {

class FakeCapabilities final : public Capabilities {
 public:
  // The sets Get answers and Set replaces.
  Sets sets;
  std::uint64_t ambient = 0;
  // The answers of Threads, one per call; the last one repeats.
  std::vector<std::vector<ThreadSets>> threads{{}};
  // Calls ("get", "set", "clear_ambient", "threads") that fail, with their
  // error text.
  std::map<std::string, std::string> failing;
  // Every call in order; a "set" with its three masks in hexadecimal.
  std::vector<std::string> calls;
  int sleeps = 0;

  result::Result<Sets> Get() override {
    calls.push_back("get");
    if (auto err = fails("get")) return {{}, err};
    return {sets, {}};
  }
  result::Error Set(const Sets& s) override {
    calls.push_back("set " + hex(s.permitted) + " " + hex(s.effective) + " " + hex(s.inheritable));
    if (auto err = fails("set")) return err;
    sets = s;
    return {};
  }
  result::Error ClearAmbient() override {
    calls.push_back("clear_ambient");
    if (auto err = fails("clear_ambient")) return err;
    ambient = 0;
    return {};
  }
  result::Result<std::vector<ThreadSets>> Threads() override {
    calls.push_back("threads");
    if (auto err = fails("threads")) return {{}, err};
    const std::size_t i = std::min<std::size_t>(threadCalls_++, threads.size() - 1);
    return {threads[i], {}};
  }
  void Sleep(std::chrono::milliseconds) override { ++sleeps; }

 private:
  result::Error fails(const std::string& call) const {
    const auto it = failing.find(call);
    if (it == failing.end()) return {};
    return result::Error::New(it->second);
  }
  static std::string hex(std::uint64_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    do {
      out.insert(out.begin(), kDigits[v & 15]);
      v >>= 4;
    } while (v != 0);
    return out;
  }

  std::size_t threadCalls_ = 0;
};

}  // namespace caps::fake
