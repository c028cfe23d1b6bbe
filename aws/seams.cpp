/*
 * Supplies the real environment, clock, jitter and HTTP transports behind the client's interfaces,
 * along with a table-backed environment and two helpers for reading variables. Each real object is
 * built on first use and never destroyed, so the references handed out stay valid even while other
 * statics are torn down at exit.
 */
#include "aws/seams.hpp"

#include <cstdlib>
#include <random>

#include "aws/transport/http.hpp"
#include "core/nodestructor/nodestructor.hpp"
#include "core/text/text.hpp"

namespace aws {
namespace {

class ProcessEnvironment final : public Env {
 public:
  std::optional<std::string> Get(const std::string& name) const override {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    // Copied at once, because a later setenv or unsetenv may invalidate the pointer getenv
    // returned.
    return std::string(v);
  }
};

class UniformJitter final : public Jitter {
 public:
  double Next() override {
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
  }
};

}  // namespace

const Env& RealEnv() {
  static const nodestructor::NoDestructor<ProcessEnvironment> env;
  return *env;
}

Jitter& RealJitter() {
  static nodestructor::NoDestructor<UniformJitter> jitter;
  return *jitter;
}

const Seams& RealSeams() {
  // Seams holds references, so it relies on these objects never being destroyed either.
  static const nodestructor::NoDestructor<Seams> seams(
      Seams{RealEnv(), clocks::RealClock(), RealJitter(), RealHttpTransports()});
  return *seams;
}

std::optional<std::string> MapEnv::Get(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> EnvValue(const Env& env, const std::string& name) {
  auto v = env.Get(name);
  // A variable set to nothing counts as unset, which lets callers fall back to their next source.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

bool EnvIsTrue(const Env& env, const std::string& name) {
  auto v = env.Get(name);
  // Only the bare word passes: "1", "yes" or "true" with a trailing blank are all false.
  if (!v || v->size() != 4) return false;
  return text::EqualFold(*v, "true");
}

}  // namespace aws
