// What the program needs from the C library and libpcap however it is
// linked: a static executable (BW_STATIC) has no program interpreter, loads
// no shared library, and name lookups through /etc/hosts and /etc/services,
// by the resolver and by libpcap's filter compiler, still work in it.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/auxv.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agents/common/resolver.hpp"
#include "agents/proto/pcap/libpcap.hpp"
#include "core/staticexe/staticexe.hpp"

namespace {

bool hasProgramInterpreter() {
  const auto* phdr = reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR));
  const unsigned long count = ::getauxval(AT_PHNUM);
  for (unsigned long i = 0; i < count; ++i) {
    if (phdr[i].p_type == PT_INTERP) return true;
  }
  return false;
}

TEST(Linkage, ExecutableIsLinkedAsConfigured) {
  EXPECT_EQ(!hasProgramInterpreter(), BW_LINKED_STATICALLY != 0);
}

TEST(Linkage, SharedLibrariesLoadOnlyWhenDynamic) {
  void* h = ::dlopen("libc.so.6", RTLD_NOW | RTLD_LOCAL);
  if (BW_LINKED_STATICALLY) {
    EXPECT_EQ(h, nullptr);
    const char* why = ::dlerror();
    ASSERT_NE(why, nullptr);
    EXPECT_STREQ(why, "a static executable cannot load shared libraries");
    EXPECT_EQ(::dlerror(), nullptr);  // read once, as dlerror does
  } else {
    EXPECT_NE(h, nullptr) << ::dlerror();
  }
}

TEST(Linkage, ResolverReadsEtcHosts) {
  staticexe::Load();  // as the program does at load
  // Debian's /etc/hosts always names localhost; an IPv4 answer is preferred
  // for a name without a colon.
  EXPECT_EQ(common::resolveHost("localhost"), (common::Address{127, 0, 0, 1}));
  EXPECT_EQ(common::resolveHost("192.0.2.7"), (common::Address{192, 0, 2, 7}));
  EXPECT_TRUE(common::resolveHost("no-such-host.invalid").empty());
}

// An Ethernet frame with an IPv4 TCP segment from 192.0.2.1:40000 to
// dst:port.
std::vector<std::uint8_t> tcpFrame(const std::vector<std::uint8_t>& dst, std::uint16_t port) {
  std::vector<std::uint8_t> f(14 + 20 + 20, 0);
  f[12] = 0x08;  // IPv4
  std::uint8_t* ip = f.data() + 14;
  ip[0] = 0x45;
  ip[3] = 40;  // total length
  ip[8] = 64;
  ip[9] = 6;  // TCP
  ip[12] = 192, ip[13] = 0, ip[14] = 2, ip[15] = 1;
  for (int i = 0; i < 4; ++i) ip[16 + i] = dst[static_cast<std::size_t>(i)];
  std::uint8_t* tcp = ip + 20;
  tcp[0] = 40000 >> 8, tcp[1] = 40000 & 0xff;
  tcp[2] = static_cast<std::uint8_t>(port >> 8), tcp[3] = static_cast<std::uint8_t>(port & 0xff);
  tcp[12] = 5 << 4;
  return f;
}

struct NamedFilterCase {
  const char* filter;
  std::vector<std::uint8_t> dst;
  std::uint16_t port;
  bool matches;
};

TEST(Linkage, FilterCompilerResolvesNames) {
  const NamedFilterCase cases[] = {
      {"host localhost", {127, 0, 0, 1}, 3306, true},  // /etc/hosts
      {"host localhost", {10, 0, 0, 1}, 3306, false},
      {"tcp port http", {10, 0, 0, 1}, 80, true},  // /etc/services
      {"tcp port http", {10, 0, 0, 1}, 81, false},
      {"dst host localhost and tcp dst port mysql", {127, 0, 0, 1}, 3306, true},
      {"dst host localhost and tcp dst port mysql", {127, 0, 0, 1}, 3307, false},
  };
  staticexe::Load();
  pcap_t* p = pcap_open_dead(DLT_EN10MB, 65535);
  ASSERT_NE(p, nullptr);
  for (const NamedFilterCase& c : cases) {
    SCOPED_TRACE(c.filter);
    bpf_program program{};
    ASSERT_EQ(pcap_compile(p, &program, c.filter, 1, PCAP_NETMASK_UNKNOWN), 0) << pcap_geterr(p);
    const std::vector<std::uint8_t> frame = tcpFrame(c.dst, c.port);
    pcap_pkthdr header{};
    header.caplen = header.len = static_cast<bpf_u_int32>(frame.size());
    EXPECT_EQ(pcap_offline_filter(&program, &header, frame.data()) != 0, c.matches);
    pcap_freecode(&program);
  }
  pcap_close(p);
}

}  // namespace
