// What the AWS client reads of the world outside its own code: the
// environment, the clock, sleeping, random jitter and the HTTP transport.
// One struct carries them all, so that tests can replace any of them and
// the rest of the client passes one reference around.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace aws {

// The environment variables the client reads; abstract so tests can supply
// a table.
class Env {
 public:
  virtual ~Env() = default;
  // One variable's value; nullopt when it is unset.
  virtual std::optional<std::string> Get(const std::string& name) const = 0;
};

// An Env over a fixed table, for tests and callers that build their own.
class MapEnv final : public Env {
 public:
  explicit MapEnv(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  std::optional<std::string> Get(const std::string& name) const override;

 private:
  std::map<std::string, std::string> vars_;
};

// The variable's value when it is set and not empty.
std::optional<std::string> EnvValue(const Env& env, const std::string& name);

// True when the variable is "true" in any letter case.
bool EnvIsTrue(const Env& env, const std::string& name);

// The time requests are signed at; abstract so tests can set it.
class Clock {
 public:
  virtual ~Clock() = default;
  // The current time.
  virtual std::chrono::system_clock::time_point Now() = 0;
};

// Waits between attempts; abstract so tests record instead of sleeping.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Returns after `d`.
  virtual void Sleep(std::chrono::milliseconds d) = 0;
};

// Spreads the backoff; abstract so tests can fix it.
class Jitter {
 public:
  virtual ~Jitter() = default;
  // A number in [0, 1).
  virtual double Next() = 0;
};

class HttpClient;  // aws/transport/http.hpp
struct Seams;

// The process environment (getenv), the system clock, a real sleep of the
// calling thread and uniform random numbers (one generator per thread); no
// transport: a session makes the libcurl one from its settings. Never
// destroyed.
const Seams& RealSeams();

// The seams of one session and of everything it makes. Each defaults to the
// real one; what they refer to must outlive every copy.
struct Seams {
  std::reference_wrapper<const Env> env = RealSeams().env;
  std::reference_wrapper<Clock> clock = RealSeams().clock;
  std::reference_wrapper<Sleeper> sleep = RealSeams().sleep;
  std::reference_wrapper<Jitter> jitter = RealSeams().jitter;
  // Null: the session makes the libcurl transport (AWS_CA_BUNDLE and the
  // proxy variables of `env`) when it is resolved.
  std::shared_ptr<HttpClient> http = nullptr;
};

}  // namespace aws
