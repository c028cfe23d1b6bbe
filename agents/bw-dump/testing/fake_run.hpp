// Tests only: the capture run's own seams in memory: signals a test sends,
// thread starts that can fail, a process end that returns, and a log sink
// that keeps its lines.
#pragma once

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "agents/bw-dump/run.hpp"
#include "log/log.hpp"

namespace bwdump::fake {

// Signals sent by the test. As with the real handlers, the first one (or a
// Release) is queued and later ones are dropped.
class FakeSignals final : public signals::Source {
 public:
  void IgnoreBrokenPipe() override { ignoredBrokenPipe = true; }
  result::Error Subscribe() override {
    subscribed = true;
    return subscribeErr;
  }
  int Wait() override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return queued_; });
    return sig_;
  }
  void Release() override { Send(0); }
  void Send(int sig) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (queued_) return;
      queued_ = true;
      sig_ = sig;
    }
    cv_.notify_all();
  }

  result::Error subscribeErr;
  bool ignoredBrokenPipe = false;
  bool subscribed = false;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool queued_ = false;
  int sig_ = 0;
};

// Real threads, except that start number `failAt` (1-based; 0: none) fails
// with `failWith`.
class FakeThreads final : public Threads {
 public:
  int Start(task::Joinable& thread, std::function<void()> body) override {
    if (++starts == failAt) return failWith;
    return thread.Start(std::move(body), task::kStack);
  }
  int failAt = 0;
  int failWith = EAGAIN;
  int starts = 0;
};

// Records each end of the process and returns; `onEnd` runs after.
class FakeProcess final : public Process {
 public:
  void End(int status) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ends.push_back(status);
    }
    if (onEnd) onEnd();
  }
  std::vector<int> Ends() {
    std::lock_guard<std::mutex> lock(mu_);
    return ends;
  }
  std::function<void()> onEnd;

 private:
  std::mutex mu_;
  std::vector<int> ends;
};

// Keeps the lines handed to it (the logger calls it under its own lock).
class MemorySink final : public logging::Sink {
 public:
  void WriteLine(std::string_view line) override { text.append(line); }

  // Each line as "LEVEL message", without prefix, date, time and pid.
  std::vector<std::string> Messages() const {
    static const std::regex kLine(R"(^\[bw-dump\] \S+ \S+ \[(\w+)\] pid\[\d+\] (.*)$)");
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      std::smatch m;
      out.push_back(std::regex_match(line, m, kLine) ? m[1].str() + " " + m[2].str()
                                                     : "unparsed: " + line);
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  }

  std::string text;
};

}  // namespace bwdump::fake
