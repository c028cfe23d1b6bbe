// A line reader over a file descriptor with one fixed 512-byte buffer that
// can be pointed at another descriptor without giving the buffer up.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "core/result/result.hpp"

namespace ps {

class BufferedReader {
 public:
  static constexpr std::size_t kSize = 512;

  // A reader with no source: every read fails until Reset gives it one.
  BufferedReader() = default;
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  // Points the reader at `fd` (not owned), dropping anything still buffered.
  void Reset(int fd);

  // Reads up to and including the next "\n" into `line`. At end of input the
  // error is "EOF", on a failed read "read: <reason>"; `line` then holds the
  // text that came before the failure (without a newline).
  result::Error ReadLine(std::string& line);

 private:
  std::array<char, kSize> buf_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  int fd_ = -1;
};

}  // namespace ps
