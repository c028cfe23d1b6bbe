// Shared set-up of the configuration library's fuzz targets: a process with
// no environment, no files, no Parameter Store and no exit, and a way to
// the parse steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/testing/test_support.hpp"

namespace config::fake {

// No arguments, no environment, no files; output dropped, exit returns.
class QuietProcess final : public Platform {
 public:
  std::vector<std::string> args() override { return {}; }
  std::vector<std::string> environ() override { return {}; }
  FileContent readFile(const std::string& path) override {
    FileContent c;
    c.openErr = result::Error::New("open " + path + ": no such file or directory");
    return c;
  }
  void writeStdout(std::string_view) override {}
  void exit(int) override {}
};

// The quiet process.
inline Platform& quietProcess() {
  static QuietProcess process;
  return process;
}

// A parameter store that fails every call.
inline ParameterStore& noParameterStore() {
  struct None : ParameterStore {
    result::Result<ParameterPage> GetParametersByPath(const std::string&,
                                                      const std::string&) override {
      return {{}, result::Error::New("no Parameter Store here")};
    }
  };
  static auto* store = new None;
  return *store;
}

// Splits fuzz input at NUL bytes.
inline std::vector<std::string> splitAtNul(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts;
  std::string cur;
  for (std::size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  parts.push_back(std::move(cur));
  return parts;
}

}  // namespace config::fake
