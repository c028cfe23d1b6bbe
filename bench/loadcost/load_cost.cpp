// Prints the CPU time of each support-library Load(), called once in the
// load order, as measured on the calling thread and for the whole process.
// Each Load runs once per process: run the program several times.
#include <time.h>

#include <cstdio>

#include "agents/checkin/checkin.hpp"
#include "agents/common/common.hpp"
#include "agents/sys/os.hpp"
#include "agents/sys/ps/ps_linux.hpp"
#include "api-client/hosts.hpp"
#include "core/uptime/uptime.hpp"

namespace {

double micros(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

}  // namespace

int main() {
  struct Step {
    const char* name;
    void (*load)();
  } const steps[] = {
      {"uptime", uptime::Load}, {"apiclient", apiclient::Load}, {"checkin", checkin::Load},
      {"sys", sys::Load},       {"ps", [] { ps::Load(); }},     {"common", common::Load},
  };
  const double thread0 = micros(CLOCK_THREAD_CPUTIME_ID);
  const double process0 = micros(CLOCK_PROCESS_CPUTIME_ID);
  for (const auto& s : steps) {
    const double t = micros(CLOCK_THREAD_CPUTIME_ID);
    s.load();
    std::printf("%-10s %8.1f us thread CPU\n", s.name, micros(CLOCK_THREAD_CPUTIME_ID) - t);
  }
  std::printf("%-10s %8.1f us thread CPU, %8.1f us process CPU\n", "total",
              micros(CLOCK_THREAD_CPUTIME_ID) - thread0,
              micros(CLOCK_PROCESS_CPUTIME_ID) - process0);
  return 0;
}
