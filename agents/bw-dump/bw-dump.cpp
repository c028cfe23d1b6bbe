/*
 * Gives a configuration object its identity and option table, and installs a capture filter with
 * at most one retry. StampVersion has to run before Describe is given identity(), whose two texts
 * are empty until then. The pointers RegisterOptions hands over are written during parsing, so the
 * Options object must outlive it.
 */
#include "agents/bw-dump/bw-dump.hpp"

#include "agents/bw-dump/build_info.hpp"
#include "core/nodestructor/nodestructor.hpp"

namespace bwdump {
namespace {

constexpr const char* kSynopsis =
    "Brindlewick's Pcap Helper.\n"
    "See --license for the terms governing your usage of this program.";

}  // namespace

Identity& identity() {
  static nodestructor::NoDestructor<Identity> id;
  return *id;
}

void StampVersion() {
  Identity& id = identity();
  id.version = kVersion;
  id.build = kBuildDescription;
}

void Describe(config::Config& c, const Identity& id) {
  c.Name = "bw-dump";
  c.Synopsis = kSynopsis;
  c.EnvPrefix = "BW";
  c.Version = id.version;
  c.BuildVersion = id.build;
}

void RegisterOptions(config::Config& c, Options& o) {
  c.Init();
  c.Hide({"license", "q", "p", "n"});
  c.Bool(&o.license, "license", false, "Print the usage terms of this program");
  c.Uint64(&o.B, "B", 2, "Capture buffer size, in MiB");
  c.Uint64(&o.s, "s", 65552, "Capture snapshot length, in bytes");
  c.String(&o.i, "i", "", "Network interface name");
  c.String(&o.f, "f", "", "Packet filter in libpcap filter syntax");
  c.String(&o.w, "w", "", "Name of file to save");
  c.Bool(&o.q, "q", true, "(no effect) Be quiet");
  c.Bool(&o.p, "p", true, "(no effect) Don't capture in promiscuous mode");
  c.Bool(&o.n, "n", true, "(no effect) Use pcapng format");
}

bool rewriteIpProtoTcp(std::string& filter) {
  // The literal holds one real backslash, so "ip proto " followed by a tab and "cp" does not
  // match.
  static constexpr std::string_view kFrom = "ip proto \\tcp";
  const auto pos = filter.find(kFrom);
  if (pos == std::string::npos) return false;
  filter.replace(pos, kFrom.size(), "tcp");
  return true;
}

result::Result<std::uint32_t> installFilter(bwpcap::Pcap& handle, std::string& filter) {
  auto installed = handle.Setfilter(filter);
  if (installed.err && installed.err.message().find("unknown ip proto") != std::string::npos &&
      rewriteIpProtoTcp(filter)) {
    // The second result replaces the first, so a failed retry reports its own error while the
    // filter keeps the rewritten text.
    installed = handle.Setfilter(filter);
  }
  return installed;
}

}  // namespace bwdump
