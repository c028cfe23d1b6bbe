#include "aws/credentials/process_supervisor.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <fmt/format.h>

extern char** environ;

namespace aws {
namespace {

constexpr std::size_t kKeptStderrBytes = 4096;

result::Error Fail(std::string_view what) { return result::Error::New(std::string(what)); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool MakePipe(Fd* read, Fd* write) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read->Reset(p[0]);
  write->Reset(p[1]);
  return true;
}

pid_t WaitFor(pid_t pid, int* status) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, 0);
    if (r >= 0 || errno != EINTR) return r;
  }
}

void KillGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it had not made its group yet
}

[[noreturn]] void ReportAndExit(int report, int e) {
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

// What the supervisor is told when the thread that started it ends
// (PR_SET_PDEATHSIG): bw-dump has died or given up on the command.
constexpr int kStarterGone = SIGTERM;

extern "C" void KillOwnGroup(int) { ::kill(0, SIGKILL); }

// What the forked supervisor needs; every descriptor is the parent's.
struct Spawn {
  pid_t starter;  // the process that forks
  int devnull, out, err;
  int report;  // an errno value before _exit when the command cannot start
  int status;  // the command's wait status when it has ended
  // Descriptors the supervisor closes once the command has them: only the
  // command may hold the write ends of its output pipes.
  std::vector<int> close;
  const char* file;
  char* const* argv;
  __user_cap_header_struct* capHeader;
  __user_cap_data_struct* caps;
  bool haveCaps;
};

// The process between bw-dump and the command, in the command's process
// group, which it leads. It waits for the command and hands its wait status
// to bw-dump through a pipe, so that bw-dump learns it whatever its own
// SIGCHLD disposition (ignored, the kernel reaps the child and its status is
// lost). When the thread that started it ends (bw-dump died), it kills the
// whole group, itself included. Between fork and exec: only
// async-signal-safe calls; a failure is reported as an errno value on
// `report` before _exit.
[[noreturn]] void Supervise(const Spawn& s) {
  // Without a group of its own, killing "its group" would hit bw-dump's.
  if (::setpgid(0, 0) != 0) ReportAndExit(s.report, errno);
  if (::dup2(s.devnull, 0) < 0 || ::dup2(s.out, 1) < 0 || ::dup2(s.err, 2) < 0)
    ReportAndExit(s.report, errno);
  // The capture capabilities must not reach the command: no ambient set
  // (EINVAL: a kernel without ambient capabilities has none to clear), and
  // an empty inheritable set.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
    ReportAndExit(s.report, errno);
  if (s.haveCaps && ::syscall(SYS_capset, s.capHeader, s.caps) != 0) ReportAndExit(s.report, errno);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The command starts with it too; its exec resets the handler.
  struct sigaction gone {};
  gone.sa_handler = KillOwnGroup;
  ::sigaction(kStarterGone, &gone, nullptr);
  if (::prctl(PR_SET_PDEATHSIG, kStarterGone, 0, 0, 0) != 0) ReportAndExit(s.report, errno);
  // The starter may have died before the line above: then this one
  // belongs to another process already.
  if (::getppid() != s.starter) KillOwnGroup(0);

  const pid_t command = ::fork();
  if (command < 0) ReportAndExit(s.report, errno);
  if (command == 0) {
#ifdef SYS_close_range
    // Descriptors a library opened without O_CLOEXEC stay with us.
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
    ::execve(s.file, s.argv, environ);
    ReportAndExit(s.report, errno);
  }
  for (int fd : s.close) ::close(fd);
  int status = 0;
  if (WaitFor(command, &status) != command) ::_exit(127);
  (void)!::write(s.status, &status, sizeof status);
  ::_exit(0);
}

// A started command: its supervisor, which leads its process group, and
// bw-dump's ends of the pipes.
struct Running {
  std::string shown;  // the program's name for messages
  pid_t pid = -1;
  Fd outR, errR, statusR;
  std::chrono::steady_clock::time_point deadline;

  // Milliseconds left before the deadline, 0 when it has passed.
  int RemainingMs() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
  }
  // Kills the group and reaps the supervisor; `why` is the error.
  result::Error Killed(std::string why) const {
    KillGroup(pid);
    int status = 0;
    WaitFor(pid, &status);
    return Fail(why);
  }
};

// The group killed for running past the time-out.
result::Error TimedOut(const Running& run, const ProcessLimits& limits) {
  auto ms = limits.timeout.count();
  return run.Killed(
      fmt::format("{} did not finish within {} and was killed", run.shown,
                  ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms)));
}

// Forks the supervisor of `file` (the program `words` name, with them as its
// arguments) and waits until the command has started or failed to.
result::Error Start(const std::string& file, std::vector<std::string>& words, Running* run) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  __user_cap_header_struct capHeader{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
  bool haveCaps = ::syscall(SYS_capget, &capHeader, caps) == 0;
  for (auto& c : caps) c.inheritable = 0;

  Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd outW, errW, reportR, reportW, statusW;
  if (devnull.get() < 0 || !MakePipe(&run->outR, &outW) || !MakePipe(&run->errR, &errW) ||
      !MakePipe(&reportR, &reportW) || !MakePipe(&run->statusR, &statusW)) {
    return Fail(fmt::format("cannot set up {}: {}", run->shown, std::strerror(errno)));
  }
  const Spawn spawn{::getpid(),
                    devnull.get(),
                    outW.get(),
                    errW.get(),
                    reportW.get(),
                    statusW.get(),
                    {0, 1, 2, devnull.get(), run->outR.get(), outW.get(), run->errR.get(),
                     errW.get(), reportR.get(), reportW.get(), run->statusR.get()},
                    file.c_str(),
                    argv.data(),
                    &capHeader,
                    caps,
                    haveCaps};
  run->pid = ::fork();
  if (run->pid < 0)
    return Fail(fmt::format("cannot start {}: {}", run->shown, std::strerror(errno)));
  if (run->pid == 0) Supervise(spawn);
  ::setpgid(run->pid, run->pid);  // also here: the group must exist before any kill
  outW.Reset();
  errW.Reset();
  reportW.Reset();
  statusW.Reset();

  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(reportR.get(), &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof childErrno)) return {};
  int status = 0;
  WaitFor(run->pid, &status);
  return Fail(fmt::format("cannot run {}: {}", run->shown, std::strerror(childErrno)));
}

// Reads both output streams until they close, keeping all of standard
// output (up to the cap) and the start of standard error.
result::Error Collect(const Running& run, const ProcessLimits& limits, std::string* out,
                      std::string* err) {
  pollfd fds[2] = {{run.outR.get(), POLLIN, 0}, {run.errR.get(), POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    int ms = run.RemainingMs();
    if (ms == 0) return TimedOut(run, limits);
    int r = ::poll(fds, 2, ms);
    if (r < 0 && errno != EINTR) return run.Killed(fmt::format("poll: {}", std::strerror(errno)));
    if (r <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[8192];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i].fd = -1;
        continue;
      }
      std::size_t len = static_cast<std::size_t>(got);
      if (i == 0) {
        out->append(buf, len);
        if (out->size() > limits.maxOutputBytes) {
          return run.Killed(
              fmt::format("{} printed more than {} bytes", run.shown, limits.maxOutputBytes));
        }
      } else if (err->size() < kKeptStderrBytes) {
        err->append(buf, std::min(len, kKeptStderrBytes - err->size()));
      }
    }
  }
  return {};
}

// The command's wait status. Both streams are closed; the process itself
// may still be running. Its status comes from the supervisor, which ends
// right after.
result::Result<int> AwaitStatus(const Running& run, const ProcessLimits& limits) {
  for (;;) {
    const int ms = run.RemainingMs();
    if (ms == 0) return {0, TimedOut(run, limits)};
    pollfd done{run.statusR.get(), POLLIN, 0};
    const int r = ::poll(&done, 1, ms);
    if (r > 0) break;
    if (r < 0 && errno != EINTR)
      return {0, run.Killed(fmt::format("poll: {}", std::strerror(errno)))};
  }
  int status = 0;
  ssize_t n;
  do {
    n = ::read(run.statusR.get(), &status, sizeof status);
  } while (n < 0 && errno == EINTR);
  int supervisor = 0;
  const bool reaped = WaitFor(run.pid, &supervisor) == run.pid;
  if (n == static_cast<ssize_t>(sizeof status)) return {status, {}};
  // The supervisor was killed before the command ended (as its whole group
  // would be): that is how the command ended too.
  if (!reaped) {
    return {0, Fail(fmt::format("lost track of {}: {}", run.shown, std::strerror(errno)))};
  }
  return {supervisor, {}};
}

}  // namespace

std::optional<std::string> FindProgram(const std::string& program, const std::string& path) {
  if (program.find('/') != std::string::npos) return program;
  std::string_view rest = path.empty() ? std::string_view("/usr/local/bin:/usr/bin:/bin") : path;
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (dir.empty()) dir = ".";
    std::string candidate;
    candidate.reserve(dir.size() + 1 + program.size());
    candidate.append(dir).append(1, '/').append(program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

result::Result<Finished> RunSupervised(const std::string& file, std::vector<std::string>& words,
                                       const std::string& shown, const ProcessLimits& limits) {
  Running run;
  run.shown = shown;
  if (auto err = Start(file, words, &run)) return {{}, err};
  run.deadline = std::chrono::steady_clock::now() + limits.timeout;
  Finished done;
  if (auto failed = Collect(run, limits, &done.out, &done.err)) return {{}, failed};
  auto status = AwaitStatus(run, limits);
  if (status.err) return {{}, status.err};
  done.status = status.value;
  return {std::move(done), {}};
}

}  // namespace aws
