/*
 * Turns the first caught signal into one byte in a pipe, which a thread blocked in Wait reads as
 * the signal's number. Subscribe has to come first, since it makes the pipe that handlers, Wait
 * and Release share. The flag beside the pipe is never reset, so the queue serves one signal or
 * one Release per process.
 */
#include "agents/bw-dump/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/nodestructor/nodestructor.hpp"
#include "core/sysio/sysio.hpp"

namespace signals {
namespace {

// The queue: a pipe whose write end the handlers use. It is never closed.
int g_pipe[2] = {-1, -1};
std::atomic<bool> g_taken{false};

// Room for one: the first entry is queued, any further one is dropped.
void queue(unsigned char b) {
  // The exchange returns false to a single caller, even when handlers run on several threads at
  // once. The pipe thus holds at most one byte and the write can't block.
  if (!g_taken.exchange(true)) {
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
  }
}

// Interrupts arbitrary code, so it keeps to async-signal-safe work and restores the errno that
// write may change.
extern "C" void OnSignal(int sig) {
  const int saved = errno;
  queue(static_cast<unsigned char>(sig));
  errno = saved;
}

class SignalQueue final : public Source {
 public:
  void IgnoreBrokenPipe() override { ::signal(SIGPIPE, SIG_IGN); }
  // The qualified name matters: a plain Subscribe() would call this member again without end.
  result::Error Subscribe() override { return signals::Subscribe(); }
  int Wait() override { return signals::Wait(); }
  void Release() override { signals::Release(); }
};

}  // namespace

// The description table decides what is caught, so a new entry there also installs a handler.
bool IsRelayed(int sig) { return !Description(sig).empty(); }

std::string Description(int sig) {
  switch (sig) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGABRT: return "aborted";
    case SIGUSR1: return "user defined signal 1";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
    case SIGCHLD: return "child exited";
    case SIGCONT: return "continued";
    case SIGTSTP: return "stopped";
    case SIGTTIN: return "stopped (tty input)";
    case SIGTTOU: return "stopped (tty output)";
    case SIGURG: return "urgent I/O condition";
    case SIGXCPU: return "CPU time limit exceeded";
    case SIGXFSZ: return "file size limit exceeded";
    case SIGVTALRM: return "virtual timer expired";
    case SIGWINCH: return "window changed";
    case SIGIO: return "I/O possible";
    case SIGPWR: return "power failure";
    default: break;
  }
  // 32 and 33 stay out because glibc keeps them for its threads and refuses handlers for them.
  if (sig >= 34 && sig <= 64) return "signal " + std::to_string(sig);
  return "";
}

result::Error Subscribe() {
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC) != 0)
    return result::Error::New(sysio::Reason(errno));
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigfillset(&sa.sa_mask);
  // Restart interrupted system calls: a record being written to standard
  // output must never be cut short by a signal.
  sa.sa_flags = SA_RESTART;
  for (int sig = 1; sig <= 64; ++sig) {
    if (!IsRelayed(sig)) continue;
    if (::sigaction(sig, &sa, nullptr) != 0) return result::Error::New(sysio::Reason(errno));
  }
  // A signal that the process blocked on inheritance would never arrive.
  sigset_t set;
  sigemptyset(&set);
  for (int sig = 1; sig <= 64; ++sig)
    if (IsRelayed(sig)) sigaddset(&set, sig);
  // Comes after the handlers, so a signal already pending reaches OnSignal and not its default
  // effect.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  return {};
}

void IgnoreProfilingTimer() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPROF, &sa, nullptr);
}

int Wait() {
  unsigned char b = 0;
  for (;;) {
    ssize_t n = ::read(g_pipe[0], &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

void Release() {
  // Without a pipe, queue would take the place but deliver nothing.
  if (g_pipe[0] >= 0) queue(0);
}

Source& RealSource() {
  static nodestructor::NoDestructor<SignalQueue> source;
  return *source;
}

}  // namespace signals
