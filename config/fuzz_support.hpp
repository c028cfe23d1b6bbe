// Shared set-up of the configuration library's fuzz targets: a process with
// no environment, no files, no Parameter Store and no exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config.hpp"

namespace config::fuzzing {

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

// The quiet process, with Parameter Store unavailable from the first call on.
inline Platform& quietProcess() {
  static QuietProcess process;
  static bool done = false;
  if (done) return process;
  done = true;
  ssmClientFactory() = [] {
    return result::Result<std::unique_ptr<SsmClient>>{nullptr, result::Error::New("no Parameter Store here")};
  };
  return process;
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

}  // namespace config::fuzzing
