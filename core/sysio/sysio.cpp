/*
 * Wraps the raw read, write and open calls so that interrupted calls are retried and failures
 * become error values with uniform texts. ReadFile opens the path, uses fstat to reject or size a
 * regular file, and leaves the reading to ReadAll. ReadAll reports a failed read through errno,
 * which ReadFile turns into text.
 */
#include "core/sysio/sysio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/fd/fd.hpp"

namespace sysio {

std::string Reason(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may not be `buf`.
  std::string reason = strerror_r(err, buf, sizeof buf);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

result::Error SysError(std::string_view call, std::string_view path, int err) {
  std::string text(call);
  text += ' ';
  text += path;
  return SysError(text, err);
}

result::Error SysError(std::string_view call, int err) {
  std::string text(call);
  text += ": ";
  text += Reason(err);
  return result::Error::New(std::move(text));
}

result::Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", errno);
    }
    // A short write leaves the rest in `data`, and the next round continues from there.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

ReadStatus ReadAll(int fd, std::string& out, std::size_t limit, std::size_t sizeHint) {
  out.clear();
  if (sizeHint != 0) out.reserve(sizeHint);
  char chunk[64 << 10];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved across the clean-up because ReadFile builds its message from errno after this
      // returns.
      const int err = errno;
      out.clear();
      errno = err;
      return ReadStatus::kReadFailed;
    }
    if (n == 0) return ReadStatus::kOk;
    // Written as a subtraction because adding n to the size could overflow near kNoLimit;
    // out.size() never exceeds limit, so it cannot wrap. With limit 9, a first chunk of 10 bytes
    // gives 10 > 9.
    if (static_cast<std::size_t>(n) > limit - out.size()) {
      out.clear();
      out.shrink_to_fit();
      return ReadStatus::kTooLarge;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

FileData ReadFile(const std::string& path, std::size_t limit) {
  FileData file;
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    file.status = ReadStatus::kOpenFailed;
    file.err = SysError("open", path, errno);
    return file;
  }
  UniqueFd fd(raw);
  std::size_t hint = 0;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uintmax_t>(st.st_size) > limit) {
      file.status = ReadStatus::kTooLarge;
    } else {
      // Only a reservation: the file may grow after fstat, so ReadAll still enforces the limit.
      hint = static_cast<std::size_t>(st.st_size);
    }
  }
  if (file.status == ReadStatus::kOk) file.status = ReadAll(fd.get(), file.data, limit, hint);
  // Nothing that could change errno may come between ReadAll and this line.
  if (file.status == ReadStatus::kReadFailed) file.err = SysError("read", path, errno);
  if (file.status == ReadStatus::kTooLarge) {
    file.err =
        result::Error::New("read " + path + ": more than " + std::to_string(limit) + " bytes");
  }
  return file;
}

}  // namespace sysio
