/*
 * Test doubles for time and HTTP that add no waiting or network traffic of their own. ScriptedHttp
 * works as a queue: Then and ThenFail append results, and Do takes them off the front in the same
 * order, one per request. FakeTransports hands out thin forwarders to one client, so the requests
 * of several transports meet in one place.
 */
#include "aws/testing/fakes.hpp"

#include <algorithm>

#include "core/nodestructor/nodestructor.hpp"

namespace aws::fake {
namespace {

class Instant final : public clocks::Clock {
 public:
  SteadyTime SteadyNow() override { return clocks::RealClock().SteadyNow(); }
  WallTime WallNow() override { return clocks::RealClock().WallNow(); }
  bool SleepUntil(SteadyTime) override { return true; }
};

class Forwarding final : public HttpClient {
 public:
  explicit Forwarding(HttpClient& to) : to_(to) {}
  HttpResult Do(const HttpRequest& req) override { return to_.Do(req); }

 private:
  HttpClient& to_;
};

}  // namespace

bool FakeClock::SleepUntil(SteadyTime t) {
  // A deadline already past counts as zero, so time never runs backwards: with steady at 5 s and t
  // at 3 s, 0 ms is recorded.
  const auto d = std::max(t - steady, SteadyTime::duration::zero());
  slept.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
  if (sleepsMove) {
    steady += d;
    wall += std::chrono::duration_cast<WallTime::duration>(d);
  }
  return true;
}

clocks::Clock& NoSleep() {
  static nodestructor::NoDestructor<Instant> clock;
  return *clock;
}

HttpResult ScriptedHttp::Do(const HttpRequest& req) {
  // Recorded before the queue is checked, so a request that finds no answer still shows up.
  requests.push_back(req);
  if (answers.empty()) {
    HttpResult r;
    r.err = result::Error::New("no scripted answer left");
    return r;
  }
  HttpResult r = answers.front();
  answers.pop_front();
  return r;
}

ScriptedHttp& ScriptedHttp::Then(long status, std::string body, Headers headers) {
  HttpResult r;
  r.response.status = status;
  r.response.body = std::move(body);
  r.response.headers = std::move(headers);
  answers.push_back(std::move(r));
  return *this;
}

ScriptedHttp& ScriptedHttp::ThenFail(std::string message, bool retryable) {
  HttpResult r;
  r.err = result::Error::New(std::move(message));
  r.retryable = retryable;
  answers.push_back(std::move(r));
  return *this;
}

std::unique_ptr<HttpClient> FakeTransports::New(const HttpOptions& options) {
  caBundles.push_back(options.caBundle);
  // The caller owns the forwarder, while client_ stays borrowed.
  return std::make_unique<Forwarding>(client_);
}

}  // namespace aws::fake
