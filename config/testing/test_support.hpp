// Test helpers for the configuration library: a fake process (arguments,
// environment, standard output, exit), a parameter store in memory, a
// record set up as a small program of the tests' own, and a way to the parse
// steps of a record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"

namespace config::fake {

// A process in memory: arguments and environment set by the test, files
// read for real, standard output kept, exits recorded (and returning).
// Resets the process-wide switches when made and when gone.
class FakeProcess final : public Platform {
 public:
  FakeProcess() { resetSwitches(); }
  ~FakeProcess() override { resetSwitches(); }
  FakeProcess(const FakeProcess&) = delete;
  FakeProcess& operator=(const FakeProcess&) = delete;

  std::vector<std::string> args() override { return argv; }
  std::vector<std::string> environ() override { return env; }
  FileContent readFile(const std::string& path) override {
    ++reads[path];
    return ReadFileBounded(path, kMaxConfigFileBytes);
  }
  void writeStdout(std::string_view text) override { out.append(text); }
  void exit(int status) override { exits.push_back(status); }

  static void resetSwitches() { showVersion = showBuildVersion = showHelp = showHelpJSON = false; }

  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string out;
  std::vector<int> exits;
  // How often each path was read.
  std::map<std::string, int> reads;
};

// A parameter store in memory. Answers from `answer` when set, otherwise
// from `pages` by path and token (a missing page is an empty last page);
// records every call as (path, token).
class FakeParameterStore : public ParameterStore {
 public:
  result::Result<ParameterPage> GetParametersByPath(const std::string& path,
                                                    const std::string& token) override {
    calls.emplace_back(path, token);
    if (answer) return answer(path, token);
    auto it = pages.find({path, token});
    return {it == pages.end() ? ParameterPage{} : it->second, {}};
  }

  std::map<std::pair<std::string, std::string>, ParameterPage> pages;
  std::function<result::Result<ParameterPage>(const std::string& path, const std::string& token)>
      answer;
  std::vector<std::pair<std::string, std::string>> calls;
};

// The option values of the tests' program.
struct ProgramOptions {
  bool license = false;
  std::uint64_t B = 0;
  std::uint64_t s = 0;
  std::string i, f, w;
  bool q = false;
};

// Fills `c` as the tests' program: identity, every kind of option, two of
// them hidden.
inline void setUpProgram(Config& c, ProgramOptions& o) {
  c.Name = "demo";
  c.Synopsis = "the configuration library's test program.\nIts synopsis has two lines.";
  c.EnvPrefix = "DEMO";
  c.Version = "0.9.7";
  c.BuildVersion = "# Built Tue, 02 Jan 2024 10:00:00 +0000 for the tests";
  c.Init();
  c.Hide({"license", "q"});
  c.Bool(&o.license, "license", false, "A hidden switch");
  c.Uint64(&o.B, "B", 2, "A size");
  c.Uint64(&o.s, "s", 65552, "A length");
  c.String(&o.i, "i", "", "A name");
  c.String(&o.f, "f", "", "An expression");
  c.String(&o.w, "w", "", "A path");
  c.Bool(&o.q, "q", true, "A hidden switch, on by default");
}

}  // namespace config::fake

namespace config {

// The parse steps of a record, for tests.
class ConfigTestPeer {
 public:
  static Values Normalize(const Config& c, const std::vector<std::string>& entries) {
    return c.Normalize(entries);
  }
  static result::Error readFile(Config& c, const std::string& path) { return c.readFile(path); }
  static result::Error readJsonBuffer(Config& c, std::string_view content) {
    return c.readJsonBuffer(content);
  }
  static result::Error setMultiple(Config& c, const std::string& source, const Values* values) {
    return c.setMultiple(source, values);
  }
  static result::Error setMultiple(Config& c, const std::string& source, const Values& values) {
    return c.setMultiple(source, values);
  }
  static Values flattenFlagset(const Config& c) { return c.flattenFlagset(); }
  static std::vector<std::string> changedOpts(const Config& c, const Values& before) {
    return c.changedOpts(before);
  }
  static void mapAdd(Values& destination, const Values& source) {
    Config::mapAdd(destination, source);
  }
};

}  // namespace config
