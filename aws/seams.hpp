// What the AWS client reads of the world outside its own code: the
// environment, the clock (signing times, credential expiry, the waits
// between attempts), random jitter and the making of its HTTP transport.
// One struct carries them all, so that tests can replace any of them and
// the rest of the client passes one reference around.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/clock/clock.hpp"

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

// Spreads the backoff; abstract so tests can fix it.
class Jitter {
 public:
  virtual ~Jitter() = default;
  // A number in [0, 1).
  virtual double Next() = 0;
};

class HttpTransports;  // aws/transport/http.hpp

// The seams of one session and of everything it makes. What they refer to
// must outlive every copy.
struct Seams {
  const Env& env;
  clocks::Clock& clock;  // wall time to sign at and to expire by; sleeps
  Jitter& jitter;
  HttpTransports& http;  // makes the session's transport from its settings
};

// The process environment (getenv). Never destroyed.
const Env& RealEnv();

// Uniform random numbers, one generator per thread. Never destroyed.
Jitter& RealJitter();

// RealEnv, clocks::RealClock, RealJitter and RealHttpTransports (the
// libcurl transport). Never destroyed.
const Seams& RealSeams();

}  // namespace aws
