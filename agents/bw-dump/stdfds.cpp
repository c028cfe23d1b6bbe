#include "agents/bw-dump/stdfds.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/nodestructor/nodestructor.hpp"

namespace bwdump {
namespace {

class SystemDescriptors : public DescriptorSys {
 public:
  bool isOpen(int fd) override { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }
  int open(const char* path, int flags) override { return ::open(path, flags); }
  int dup2(int from, int to) override { return ::dup2(from, to); }
  int close(int fd) override { return ::close(fd); }
};

bool g_stdoutClosed = false;

}  // namespace

DescriptorSys& RealDescriptorSys() {
  static nodestructor::NoDestructor<SystemDescriptors> sys;
  return *sys;
}

unsigned openStandardDescriptors(DescriptorSys& sys) {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (sys.isOpen(fd)) continue;
    closed |= 1u << fd;
    int got = sys.open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // No /dev/null (a bare chroot): a descriptor that only holds the number.
    if (got < 0) got = sys.open("/", O_PATH | O_DIRECTORY);
    if (got < 0 || got == fd) continue;
    // The lower numbers are open, so a new descriptor normally gets `fd`
    // itself; should it not, it is moved there.
    sys.dup2(got, fd);
    sys.close(got);
  }
  return closed;
}

void LoadStandardDescriptors() {
  g_stdoutClosed = (openStandardDescriptors(RealDescriptorSys()) & (1u << STDOUT_FILENO)) != 0;
}

bool stdoutClosedAtStart() { return g_stdoutClosed; }

}  // namespace bwdump
