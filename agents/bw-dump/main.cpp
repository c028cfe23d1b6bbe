#include "agents/bw-dump/bw-dump.hpp"

int main(int argc, char** argv) { return bwdump::Main(argc, argv); }
