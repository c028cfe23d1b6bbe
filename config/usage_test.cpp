#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/test_support.hpp"

namespace config {
namespace {

using testing::FakeProcess;
using testing::ProgramOptions;

class UsageTest : public ::testing::Test {
 protected:
  UsageTest() { testing::setUpProgram(cfg, opts); }

  FakeProcess process;
  Config cfg{process};
  ProgramOptions opts;
};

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
  std::string text = cfg.usageText(true);
  for (const char* head : {"  -build-version=\"false\"       Show build version and exit\n",
                           "  -h=\"false\"                   Show this usage message\n",
                           "  -license=\"false\"             Print the usage terms of this program\n",
                           "  -n=\"true\"                    (no effect) Use pcapng format\n"}) {
    EXPECT_NE(text.find(head), std::string::npos) << head;
  }
  EXPECT_NE(text.find("  -q                           \"true\"\n"), std::string::npos);
  EXPECT_EQ(cfg.usageText(false).find("  -license"), std::string::npos);
}

TEST_F(UsageTest, LongHeadsWrapAndLongNamesAreNotCut) {
  Config c(process);
  c.Name = "t";
  c.Synopsis = "s";
  c.Init();
  c.Hide({"config-file", "parameter-store-prefix", "version", "help", "help-json"});
  std::string a, b, d, e;
  c.String(&a, std::string(24, 'a'), "", "fits");           // head of exactly 30
  c.String(&b, std::string(25, 'b'), "", "wraps");          // head of 31
  c.String(&d, "d", "\xc3\xa9\t", "counts characters");     // 9 characters, 10 bytes
  c.String(&e, std::string(28, 'e'), "v", "long name");
  c.sensitive.insert("d");
  EXPECT_EQ(c.usageText(false),
            "t is s\n\n"
            "  -" + std::string(24, 'a') + "=\"\" fits\n"
            "  -" + std::string(25, 'b') + "=\"\"\n" + std::string(31, ' ') + "wraps\n"
            "  -d=\"\xc3\xa9\\t\"                     counts characters\n"
            "  -" + std::string(28, 'e') + "=\"v\"\n" + std::string(31, ' ') + "long name\n"
            "\n  Flag                         Current value\n"
            "--------------------------------------------\n"
            "  -" + std::string(24, 'a') + "    \"\"\n"
            "  -" + std::string(25, 'b') + "   \"\"\n"
            "  -d                           \"<sensitive>\"\n"
            "  -" + std::string(28, 'e') + " \"v\"\n");
}

TEST_F(UsageTest, CompactJsonLeavesHiddenOptionsOutAndHasNoScope) {
  ASSERT_FALSE(cfg.Parse({"-help-json", "-help"}));
  EXPECT_EQ(process.exits, std::vector<int>{0});
  EXPECT_EQ(process.out,
            "{\"name\":\"bw-dump\",\"version\":\"1.8.412\",\"synopsis\":\"Brindlewick's Pcap Helper.\\nSee --license "
            "for the terms governing your usage of this program.\",\"buildVersion\":\"# Built Mon, 01 Jan 2024 "
            "00:00:00 +0000 with g++ 12 linux/amd64 (static) at 0123\",\"options\":["
            "{\"name\":\"B\",\"description\":\"Capture buffer size, in MiB\",\"default\":\"2\"},"
            "{\"name\":\"config-file\",\"description\":\"Read configuration from this array of files\",\"default\":\"\"},"
            "{\"name\":\"f\",\"description\":\"Packet filter in libpcap filter syntax\",\"default\":\"\"},"
            "{\"name\":\"help\",\"description\":\"Show this usage message\",\"default\":\"false\"},"
            "{\"name\":\"help-json\",\"description\":\"Show this usage message as JSON\",\"default\":\"false\"},"
            "{\"name\":\"i\",\"description\":\"Network interface name\",\"default\":\"\"},"
            "{\"name\":\"parameter-store-prefix\",\"description\":\"Parameter store prefixes comma separated\","
            "\"default\":\"\"},"
            "{\"name\":\"s\",\"description\":\"Capture snapshot length, in bytes\",\"default\":\"65552\"},"
            "{\"name\":\"version\",\"description\":\"Show version and exit\",\"default\":\"false\"},"
            "{\"name\":\"w\",\"description\":\"Name of file to save\",\"default\":\"\"}]}\n");
}

TEST_F(UsageTest, MarshalJsonListsEveryOptionWithScope) {
  auto doc = cfg.MarshalJSON();
  ASSERT_FALSE(doc.err);
  EXPECT_NE(doc.value.find("{\"name\":\"h\",\"description\":\"Show this usage message\",\"default\":\"false\","
                           "\"scope\":\"hidden\"}"),
            std::string::npos);
  EXPECT_NE(doc.value.find("{\"name\":\"B\",\"description\":\"Capture buffer size, in MiB\",\"default\":\"2\","
                           "\"scope\":\"public\"}"),
            std::string::npos);
  EXPECT_NE(doc.value.find("\"name\":\"license\""), std::string::npos);
  EXPECT_EQ(doc.value.back(), '\n');
}

TEST_F(UsageTest, JsonEscapingAndEmptySynopsis) {
  Config c(process);
  c.Name = "a<b>&c";
  c.Version = "v\"1\\";
  c.BuildVersion = std::string("\x01\x1f\x7f\b\f\t\r", 7) + "\xe2\x80\xa8\xe2\x80\xa9\xff\xc3\xa9";
  c.Init();
  c.Hide({"config-file", "parameter-store-prefix", "version", "help", "help-json"});
  auto doc = c.marshal(false);
  ASSERT_FALSE(doc.err);
  EXPECT_EQ(doc.value,
            "{\"name\":\"a<b>&c\",\"version\":\"v\\\"1\\\\\",\"buildVersion\":\"\\u0001\\u001f\x7f\\b\\f\\t\\r"
            "\\u2028\\u2029\\ufffd\xc3\xa9\",\"options\":[]}\n");
}

TEST_F(UsageTest, IndentedJsonUsesTwoSpacesPerLevel) {
  Config c(process);
  c.Name = "t";
  c.Version = "1";
  c.Init();
  c.Hide({"config-file", "parameter-store-prefix", "version", "help", "help-json"});
  c.UsageJSON(false, true);
  EXPECT_EQ(process.out,
            "{\n  \"name\": \"t\",\n  \"version\": \"1\",\n  \"buildVersion\": \"\",\n  \"options\": []\n}\n");
  process.out.clear();
  std::string x;
  c.String(&x, "x", "a,b:[{", "c");
  c.UsageJSON(false, true);
  EXPECT_EQ(process.out,
            "{\n"
            "  \"name\": \"t\",\n"
            "  \"version\": \"1\",\n"
            "  \"buildVersion\": \"\",\n"
            "  \"options\": [\n"
            "    {\n"
            "      \"name\": \"x\",\n"
            "      \"description\": \"c\",\n"
            "      \"default\": \"a,b:[{\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(IndentJSON("{\"a\":{},\"b\":[1,\"\\\"]\"]}\n"),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    \"\\\"]\"\n  ]\n}\n");
}

}  // namespace
}  // namespace config
