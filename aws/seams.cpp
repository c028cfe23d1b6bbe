#include "aws/seams.hpp"

#include <cstdlib>
#include <random>
#include <thread>

#include "core/nodestructor/nodestructor.hpp"
#include "core/text/text.hpp"

namespace aws {
namespace {

class ProcessEnvironment final : public Env {
 public:
  std::optional<std::string> Get(const std::string& name) const override {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }
};

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
};

class ThreadSleeper final : public Sleeper {
 public:
  void Sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

class UniformJitter final : public Jitter {
 public:
  double Next() override {
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
  }
};

}  // namespace

const Seams& RealSeams() {
  static nodestructor::NoDestructor<ProcessEnvironment> env;
  static nodestructor::NoDestructor<RealClock> clock;
  static nodestructor::NoDestructor<ThreadSleeper> sleep;
  static nodestructor::NoDestructor<UniformJitter> jitter;
  static const nodestructor::NoDestructor<Seams> seams(Seams{*env, *clock, *sleep, *jitter, {}});
  return *seams;
}

std::optional<std::string> MapEnv::Get(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> EnvValue(const Env& env, const std::string& name) {
  auto v = env.Get(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

bool EnvIsTrue(const Env& env, const std::string& name) {
  auto v = env.Get(name);
  if (!v || v->size() != 4) return false;
  return text::EqualFold(*v, "true");
}

}  // namespace aws
