#include "agents/bw-dump/bw-dump.hpp"
#include "agents/bw-dump/load.hpp"

namespace {
// The load sequence runs before main, once.
[[gnu::constructor]] void RunLoadSequence() { bwdump::LoadAll(); }
}  // namespace

int main(int argc, char** argv) { return bwdump::Main(argc, argv); }
