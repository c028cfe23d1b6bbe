// A start of bw-dump up to main, with or without the load sequence. With
// "-cpu" it prints the CPU time the load sequence itself took, in µs.
#include <time.h>

#include <cstdio>
#include <cstring>

#include "agents/bw-dump/load.hpp"

namespace {

double CpuMicros(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double g_load_thread_us = 0;
double g_load_process_us = 0;

[[gnu::constructor]] void RunLoadSequence() {
  // Both probes reference the load sequence, so they load the same shared
  // libraries; only one runs it.
  if (!BW_RUN_LOAD && g_load_thread_us >= 0) return;
  const double t0 = CpuMicros(CLOCK_THREAD_CPUTIME_ID);
  const double p0 = CpuMicros(CLOCK_PROCESS_CPUTIME_ID);
  bwdump::LoadAll();
  g_load_thread_us = CpuMicros(CLOCK_THREAD_CPUTIME_ID) - t0;
  g_load_process_us = CpuMicros(CLOCK_PROCESS_CPUTIME_ID) - p0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-cpu") == 0)
    std::printf("%.1f %.1f\n", g_load_thread_us, g_load_process_us);
  return 0;
}
