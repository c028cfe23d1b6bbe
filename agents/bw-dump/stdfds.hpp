// The standard descriptors at load. A program started with 0, 1 or 2 closed
// hands those numbers to the first descriptors it opens itself (libpcap's
// packet socket, say) and would then write its stream or its log lines into
// them. So before anything opens a descriptor, every closed one of the three
// is opened on /dev/null; a standard output that was closed stays "no file"
// for the capture run.
#pragma once

namespace bwdump {

// The system calls of the step; tests replace them.
class DescriptorSys {
 public:
  virtual ~DescriptorSys() = default;
  // Whether `fd` is an open descriptor.
  virtual bool isOpen(int fd) = 0;
  // As open(2): the new descriptor, or -1.
  virtual int open(const char* path, int flags) = 0;
  // As dup2(2) and close(2).
  virtual int dup2(int from, int to) = 0;
  virtual int close(int fd) = 0;
};

// The real calls.
DescriptorSys& RealDescriptorSys();

// Opens every closed one of 0, 1 and 2 on /dev/null, 0 for reading, 1 and 2
// for writing (where /dev/null can't be opened, on a descriptor that can be
// neither read nor written). Descriptors that are open are left as they
// are. Returns the set of those that were closed, bit (1 << fd) for each.
unsigned openStandardDescriptors(DescriptorSys& sys);

// Load-time step of the driver, the first of the load sequence: runs
// openStandardDescriptors with the real calls and keeps whether standard
// output was closed.
void LoadStandardDescriptors();

// Whether standard output was closed when the program started. The capture
// run then has no file for the stream, whatever descriptor 1 is by now.
bool stdoutClosedAtStart();

}  // namespace bwdump
