/*
 * Serves lines from the unread range between begin_ and end_, refilling the buffer from the
 * descriptor when that range holds no newline.
 */
#include "agents/sys/ps/bufreader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/sysio/sysio.hpp"

namespace ps {

void BufferedReader::Reset(int fd) {
  fd_ = fd;
  begin_ = end_ = 0;
}

result::Error BufferedReader::ReadLine(std::string& line) {
  line.clear();
  while (true) {
    const char* start = buf_.data() + begin_;
    const std::size_t avail = end_ - begin_;
    if (const void* nl = std::memchr(start, '\n', avail)) {
      const std::size_t take = static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
      line.append(start, take);
      begin_ += take;
      return {};
    }
    // Keeps the partial line and empties the buffer before reading, so a failed read can't make a
    // later call deliver these bytes twice. A 1501-byte line is joined this way from at least
    // three fills.
    line.append(start, avail);
    begin_ = end_ = 0;
    ssize_t n;
    do {
      n = ::read(fd_, buf_.data(), buf_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return sysio::SysError("read", errno);
    if (n == 0) return result::Error::New("EOF");
    end_ = static_cast<std::size_t>(n);
  }
}

}  // namespace ps
