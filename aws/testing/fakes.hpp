// In-process fakes of the AWS client's seams, shared by its tests: a clock
// that stands still, fixed jitter, a scripted HTTP transport and the
// transports a session makes.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "aws/seams.hpp"
#include "aws/transport/http.hpp"
#include "core/clock/clock.hpp"

namespace aws::fake {

// A clock that stands at `wall` (and `steady`) until the test moves it.
// Each sleep is recorded in `slept` and returns at once; with `sleepsMove`
// it moves both times by its length.
class FakeClock final : public clocks::Clock {
 public:
  explicit FakeClock(WallTime at = {}, bool moves = false) : wall(at), sleepsMove(moves) {}
  SteadyTime SteadyNow() override { return steady; }
  WallTime WallNow() override { return wall; }
  bool SleepUntil(SteadyTime t) override;

  WallTime wall;
  SteadyTime steady{};
  bool sleepsMove;
  std::vector<std::chrono::milliseconds> slept;
};

// Real steady and wall time whose sleeps return at once. Never destroyed.
clocks::Clock& NoSleep();

// Always the same number.
class FixedJitter final : public Jitter {
 public:
  explicit FixedJitter(double value) : value_(value) {}
  double Next() override { return value_; }

 private:
  double value_;
};

// An HttpClient that answers from a queue and records every request.
class ScriptedHttp : public HttpClient {
 public:
  HttpResult Do(const HttpRequest& req) override;

  ScriptedHttp& Then(long status, std::string body, Headers headers = {});
  ScriptedHttp& ThenFail(std::string message, bool retryable);

  std::vector<HttpRequest> requests;
  std::deque<HttpResult> answers;
};

// Transports that all send through `client`, which must outlive them; the
// CA bundle each was made with is recorded.
class FakeTransports final : public HttpTransports {
 public:
  explicit FakeTransports(HttpClient& client) : client_(client) {}
  std::unique_ptr<HttpClient> New(const HttpOptions& options) override;

  std::vector<std::string> caBundles;

 private:
  HttpClient& client_;
};

}  // namespace aws::fake
