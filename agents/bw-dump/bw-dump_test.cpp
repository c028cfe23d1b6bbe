/*
 * Checks the filter rewrite with its single retry, and the usage output in text and JSON. The
 * filter tests run installFilter over a fake libpcap whose failing compilations take their
 * messages from a script, then compare the filter left behind, the error and the number of
 * compilations. The usage tests share a fixture that registers the real option table on a
 * configuration with a fake process and a fake parameter store. Output is mostly compared byte for
 * byte, so a changed description, default or option name has to be changed here too.
 */
#include "agents/bw-dump/bw-dump.hpp"

#include <string>

#include <gtest/gtest.h>

#include "agents/proto/pcap/testing/fake_libpcap.hpp"
#include "config/testing/test_support.hpp"
#include "core/result/testing/assert_ok.hpp"

namespace bwdump {
namespace {

// libpcap that can't resolve "\tcp" as a protocol name, with a scripted
// message for each failing compilation.
class NoTcpNameLibpcap : public bwpcap::fake::FakeLibpcap {
 public:
  // Must hold at least as many entries as there are failing compilations: at() throws beyond the
  // end, so an unexpected extra retry fails the test.
  std::vector<std::string> messages;  // one per failing compilation, in order
  int compile(pcap_t* p, bpf_program* program, const char* expression, int optimize,
              bpf_u_int32 netmask) override {
    // Without failAll, an expression free of "\tcp" goes to the ordinary fake, which lets a fully
    // rewritten filter succeed on the second attempt.
    if (std::string(expression).find("\\tcp") == std::string::npos && !failAll)
      return FakeLibpcap::compile(p, program, expression, optimize, netmask);
    // The base class is not reached on this path, so the failed attempt is recorded here for the
    // compile count checked below.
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
  // In the second case the first failure turns the filter into "tcp or ip proto \tcp". That still
  // holds "\tcp", so the retry fails with the second message and no third attempt follows. The
  // last two cases each miss one condition for a retry: the error text in one, the text to rewrite
  // in the other.
  const Case cases[] = {
      {"rewritten and installed",
       "ip proto \\tcp and port 3306",
       false,
       {"unknown ip proto '\\tcp'"},
       "tcp and port 3306",
       ""},
      {"only the first occurrence",
       "ip proto \\tcp or ip proto \\tcp",
       false,
       {"unknown ip proto '\\tcp'", "unknown ip proto 'again'"},
       "tcp or ip proto \\tcp",
       "unknown ip proto 'again'"},
      {"other errors are not retried",
       "ip proto \\tcp",
       false,
       {"syntax error"},
       "ip proto \\tcp",
       "syntax error"},
      {"no such text, no retry",
       "ip proto \\udp",
       true,
       {"unknown ip proto '\\udp'"},
       "ip proto \\udp",
       "unknown ip proto '\\udp'"},
  };
  for (const Case& c : cases) {
    // A new fake for each case starts the failure index and the recorded calls afresh.
    NoTcpNameLibpcap api;
    api.messages = c.messages;
    api.failAll = c.failAll;
    auto created = bwpcap::Pcap::Create("lo", api);
    ASSERT_OK(created.err) << c.name;
    std::string filter = c.filter;
    auto r = installFilter(*created.value, filter);
    EXPECT_EQ(filter, c.wantFilter) << c.name;
    EXPECT_EQ(r.err.message(), c.wantErr) << c.name;
    // An installed filter returns the fake's program length; a failed one must leave the count at
    // 0.
    EXPECT_EQ(r.value, c.wantErr.empty() ? api.programLength : 0u) << c.name;
    // A case that ends installed takes two compilations, one failing and one succeeding. A case
    // that ends in an error compiles once per scripted message, so this also proves that no retry
    // took place where only one message is given.
    EXPECT_EQ(api.count("compile"), c.wantErr.empty() ? 2 : static_cast<int>(c.messages.size()))
        << c.name;
  }
}

TEST(CaptureRunTest, RewriteTouchesOnlyTheExactText) {
  struct Case {
    std::string in, out;
    bool changed;
  };
  // The match is exact: a tab in place of the backslash, or a second space after "ip", leaves the
  // text unchanged and returns false. With two matches only the first is replaced.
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

// The program's record as the run registers it, reading no Parameter
// Store, with a fixed build description.
class UsageTest : public ::testing::Test {
 protected:
  UsageTest() {
    // The build text is fixed because the compact JSON test compares it literally, while the
    // version comes from kVersion.
    Describe(cfg,
             {kVersion,
              "# Built Mon, 01 Jan 2024 00:00:00 +0000 with g++ 12 linux/amd64 (static) at 0123"});
    RegisterOptions(cfg, opts);
  }

  // Members are initialised in declaration order, so process and store must stay above cfg, which
  // is constructed from them.
  config::fake::FakeProcess process;
  config::fake::FakeParameterStore store;
  config::Config cfg{process, store};
  Options opts;
};

// The part of the help text that does not depend on the arguments: synopsis, visible options with
// their defaults, and the heading of the value table. The rows of current values are added by the
// test.
const char kHelpHead[] =
    "bw-dump is Brindlewick's Pcap Helper.\n"
    "See --license for the terms governing your usage of this program.\n"
    "\n"
    "  -B=\"2\"                       Capture buffer size, in MiB\n"
    "  -config-file=\"\"              Read configuration from this array of files\n"
    "  -f=\"\"                        Packet filter in libpcap filter syntax\n"
    "  -help=\"false\"                Show this usage message\n"
    "  -help-json=\"false\"           Show this usage message as JSON\n"
    "  -i=\"\"                        Network interface name\n"
    "  -parameter-store-prefix=\"\"   Parameter store prefixes comma separated\n"
    "  -s=\"65552\"                   Capture snapshot length, in bytes\n"
    "  -version=\"false\"             Show version and exit\n"
    "  -w=\"\"                        Name of file to save\n"
    "\n"
    "  Flag                         Current value\n"
    "--------------------------------------------\n";

TEST_F(UsageTest, TextListsVisibleOptionsWithDefaultsAndCurrentValues) {
  // The fake process returns from exit, so the test can go on and inspect what was printed.
  // Although -help comes first, the options after it still count: "0x10" is read as hexadecimal
  // and listed as 16, while the default column keeps 2.
  ASSERT_FALSE(cfg.Parse({"-help", "-i", "eth0", "-B", "0x10"}));
  EXPECT_EQ(process.exits, std::vector<int>{0});
  EXPECT_EQ(process.out, std::string(kHelpHead) +
                             "  -B                           \"16\"\n"
                             "  -config-file                 \"\"\n"
                             "  -f                           \"\"\n"
                             "  -help                        \"true\"\n"
                             "  -help-json                   \"false\"\n"
                             "  -i                           \"eth0\"\n"
                             "  -parameter-store-prefix      \"\"\n"
                             "  -s                           \"65552\"\n"
                             "  -version                     \"false\"\n"
                             "  -w                           \"\"\n");
}

TEST_F(UsageTest, HiddenOptionsShownOnRequest) {
  // Nothing has been parsed here, so the current values are the registered defaults, such as
  // "true" for q.
  std::string text = cfg.usageText(true);
  for (const char* head :
       {"  -build-version=\"false\"       Show build version and exit\n",
        "  -h=\"false\"                   Show this usage message\n",
        "  -license=\"false\"             Print the usage terms of this program\n",
        "  -n=\"true\"                    (no effect) Use pcapng format\n"}) {
    EXPECT_NE(text.find(head), std::string::npos) << head;
  }
  // This row is from the table of current values, so hidden options must appear in both tables.
  EXPECT_NE(text.find("  -q                           \"true\"\n"), std::string::npos);
  // The same option must be absent when hidden ones are not requested.
  EXPECT_EQ(cfg.usageText(false).find("  -license"), std::string::npos);
}

TEST_F(UsageTest, CompactJsonLeavesHiddenOptionsOutAndHasNoScope) {
  // With both help options given, the JSON form wins: the exact comparison below leaves no room
  // for the text form, and only one exit is recorded.
  ASSERT_FALSE(cfg.Parse({"-help-json", "-help"}));
  EXPECT_EQ(process.exits, std::vector<int>{0});
  EXPECT_EQ(
      process.out,
      "{\"name\":\"bw-dump\",\"version\":\"1.8.412\",\"synopsis\":\"Brindlewick's Pcap "
      "Helper.\\nSee --license "
      "for the terms governing your usage of this program.\",\"buildVersion\":\"# Built Mon, 01 "
      "Jan 2024 "
      "00:00:00 +0000 with g++ 12 linux/amd64 (static) at 0123\",\"options\":["
      "{\"name\":\"B\",\"description\":\"Capture buffer size, in MiB\",\"default\":\"2\"},"
      "{\"name\":\"config-file\",\"description\":\"Read configuration from this array of "
      "files\",\"default\":\"\"},"
      "{\"name\":\"f\",\"description\":\"Packet filter in libpcap filter "
      "syntax\",\"default\":\"\"},"
      "{\"name\":\"help\",\"description\":\"Show this usage message\",\"default\":\"false\"},"
      "{\"name\":\"help-json\",\"description\":\"Show this usage message as "
      "JSON\",\"default\":\"false\"},"
      "{\"name\":\"i\",\"description\":\"Network interface name\",\"default\":\"\"},"
      "{\"name\":\"parameter-store-prefix\",\"description\":\"Parameter store prefixes comma "
      "separated\","
      "\"default\":\"\"},"
      "{\"name\":\"s\",\"description\":\"Capture snapshot length, in "
      "bytes\",\"default\":\"65552\"},"
      "{\"name\":\"version\",\"description\":\"Show version and exit\",\"default\":\"false\"},"
      "{\"name\":\"w\",\"description\":\"Name of file to save\",\"default\":\"\"}]}\n");
}

TEST_F(UsageTest, MarshalJsonListsEveryOptionWithScope) {
  // Unlike the -help-json output, this document includes hidden options and marks each entry
  // checked here with a scope, "hidden" for h and "public" for B.
  const std::string doc = cfg.MarshalJSON();
  EXPECT_NE(
      doc.find("{\"name\":\"h\",\"description\":\"Show this usage message\",\"default\":\"false\","
               "\"scope\":\"hidden\"}"),
      std::string::npos);
  EXPECT_NE(
      doc.find("{\"name\":\"B\",\"description\":\"Capture buffer size, in MiB\",\"default\":\"2\","
               "\"scope\":\"public\"}"),
      std::string::npos);
  EXPECT_NE(doc.find("\"name\":\"license\""), std::string::npos);
  EXPECT_EQ(doc.back(), '\n');
}

}  // namespace
}  // namespace bwdump
