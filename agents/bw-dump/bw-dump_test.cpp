#include "agents/bw-dump/bw-dump.hpp"

#include <string>

#include <gtest/gtest.h>

#include "agents/proto/pcap/testing/fake_api.hpp"

namespace bwdump {
namespace {

// libpcap that can't resolve "\tcp" as a protocol name, with a scripted
// message for each failing compilation.
class NoTcpNameApi : public bwpcap::fake::FakeApi {
 public:
  std::vector<std::string> messages;  // one per failing compilation, in order
  int compile(pcap_t* p, bpf_program* program, const char* expression, int optimize,
              bpf_u_int32 netmask) override {
    if (std::string(expression).find("\\tcp") == std::string::npos && !failAll)
      return FakeApi::compile(p, program, expression, optimize, netmask);
    note(std::string("compile ") + expression);
    lastError = messages.at(failures++);
    return -1;
  }
  bool failAll = false;
  std::size_t failures = 0;
};

TEST(CaptureRunTest, RewritesTheFirstIpProtoTcpOnceOnUnknownIpProto) {
  struct Case {
    std::string name;
    std::string filter;
    bool failAll;
    std::vector<std::string> messages;
    std::string wantFilter;  // the expression left in the option
    std::string wantErr;     // empty: installed
  };
  const Case cases[] = {
      {"rewritten and installed", "ip proto \\tcp and port 3306", false, {"unknown ip proto '\\tcp'"},
       "tcp and port 3306", ""},
      {"only the first occurrence", "ip proto \\tcp or ip proto \\tcp", false,
       {"unknown ip proto '\\tcp'", "unknown ip proto 'again'"}, "tcp or ip proto \\tcp",
       "unknown ip proto 'again'"},
      {"other errors are not retried", "ip proto \\tcp", false, {"syntax error"}, "ip proto \\tcp",
       "syntax error"},
      {"no such text, no retry", "ip proto \\udp", true, {"unknown ip proto '\\udp'"}, "ip proto \\udp",
       "unknown ip proto '\\udp'"},
  };
  for (const Case& c : cases) {
    NoTcpNameApi api;
    api.messages = c.messages;
    api.failAll = c.failAll;
    auto created = bwpcap::Pcap::Create("lo", api);
    ASSERT_FALSE(created.err) << c.name;
    std::string filter = c.filter;
    auto r = installFilter(*created.value, filter);
    EXPECT_EQ(filter, c.wantFilter) << c.name;
    EXPECT_EQ(r.err.message(), c.wantErr) << c.name;
    EXPECT_EQ(r.value, c.wantErr.empty() ? api.programLength : 0u) << c.name;
    EXPECT_EQ(api.count("compile"), c.wantErr.empty() ? 2 : static_cast<int>(c.messages.size())) << c.name;
  }
}

TEST(CaptureRunTest, RewriteTouchesOnlyTheExactText) {
  struct Case {
    std::string in, out;
    bool changed;
  };
  const Case cases[] = {
      {"ip proto \\tcp", "tcp", true},
      {"ip proto \\tcp and ip proto \\tcp", "tcp and ip proto \\tcp", true},
      {"ip proto \tcp", "ip proto \tcp", false},  // a tab is not a backslash
      {"ip  proto \\tcp", "ip  proto \\tcp", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    std::string f = c.in;
    EXPECT_EQ(rewriteIpProtoTcp(f), c.changed) << c.in;
    EXPECT_EQ(f, c.out);
  }
}

}  // namespace
}  // namespace bwdump
