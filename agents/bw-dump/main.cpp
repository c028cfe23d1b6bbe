// The program: the load sequence before main, then one run over the real
// platform, whose status becomes the process's end.
#include <unistd.h>

#include "agents/bw-dump/load.hpp"
#include "agents/bw-dump/run.hpp"
#include "agents/bw-dump/stdfds.hpp"
#include "aws/ssm/ssm.hpp"

namespace {
// The load sequence runs before main, once.
[[gnu::constructor]] void RunLoadSequence() { bwdump::LoadAll(); }
}  // namespace

int main(int argc, char** argv) {
  config::UseArgs(argc, argv);
  bwdump::RunEnv env{
      .platform = config::RealPlatform(),
      .store = aws::RealParameterStore(),
      .opener = sniffer::RealOpenerSystem(),
      .self = client::RealSelfCheckSystem(),
      .caps = caps::RealCapabilities(),
      .capsLoadError = caps::LoadError(),
      .signals = signals::RealSource(),
      .threads = bwdump::RealThreads(),
      .process = bwdump::RealProcess(),
      .log = logging::Default(),
      // A standard output that was closed at start is no file, though it is
      // /dev/null by now: the stream must not vanish there unnoticed.
      .output = bwdump::stdoutClosedAtStart() ? -1 : STDOUT_FILENO,
      .id = bwdump::identity(),
  };
  const int status = bwdump::Run(env);
  // A failed run ends here at once, its capture, threads and buffers as
  // they are, as the FATAL line it logged would have ended it.
  if (status != bwdump::kStatusOk) bwdump::RealProcess().End(status);
  return status;
}
