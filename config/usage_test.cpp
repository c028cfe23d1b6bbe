/*
 * Compares the usage text and the JSON documents of a Config with exact expected strings. A fake
 * process collects what UsageJSON writes, while usageText and marshal are checked by their return
 * values. Init makes options of its own, so each test hides those by name and the expected output
 * holds only what the test registers.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/testing/test_support.hpp"

namespace config {
namespace {

using fake::FakeParameterStore;
using fake::FakeProcess;

// Each test gets new fakes, and the Config is a local of the test body, so it is gone before the
// process and store it was given.
class UsageTest : public ::testing::Test {
 protected:
  FakeProcess process;
  FakeParameterStore store;
};

TEST_F(UsageTest, LongHeadsWrapAndLongNamesAreNotCut) {
  Config c(process, store);
  c.Name = "t";
  c.Synopsis = "s";
  c.Init();
  c.Hide({"config-file", "parameter-store-prefix", "version", "help", "help-json"});
  std::string a, b, d, e;
  c.String(&a, std::string(24, 'a'), "", "fits");        // head of exactly 30
  c.String(&b, std::string(25, 'b'), "", "wraps");       // head of 31
  c.String(&d, "d", "\xc3\xa9\t", "counts characters");  // 9 characters, 10 bytes
  // With 28 letters the name is one over the 27 of the value table, so it gets no padding and a
  // single blank separates it from its value.
  c.String(&e, std::string(28, 'e'), "v", "long name");
  c.sensitive.insert("d");
  // The é counts as one column, so line "d" has one blank more than a byte count would give.
  EXPECT_EQ(c.usageText(false),
            "t is s\n\n"
            "  -" +
                std::string(24, 'a') +
                "=\"\" fits\n"
                "  -" +
                std::string(25, 'b') + "=\"\"\n" + std::string(31, ' ') +
                "wraps\n"
                "  -d=\"\xc3\xa9\\t\"                     counts characters\n"
                "  -" +
                std::string(28, 'e') + "=\"v\"\n" + std::string(31, ' ') +
                "long name\n"
                "\n  Flag                         Current value\n"
                "--------------------------------------------\n"
                "  -" +
                std::string(24, 'a') +
                "    \"\"\n"
                "  -" +
                std::string(25, 'b') +
                "   \"\"\n"
                "  -d                           \"<sensitive>\"\n"
                "  -" +
                std::string(28, 'e') + " \"v\"\n");
}

TEST_F(UsageTest, JsonEscapingAndEmptySynopsis) {
  Config c(process, store);
  c.Name = "a<b>&c";
  c.Version = "v\"1\\";
  // After the seven control bytes come U+2028, U+2029, the invalid byte 0xff and a valid é. The
  // 0x7f and the é must come out unchanged.
  c.BuildVersion = std::string("\x01\x1f\x7f\b\f\t\r", 7) + "\xe2\x80\xa8\xe2\x80\xa9\xff\xc3\xa9";
  c.Init();
  c.Hide({"config-file", "parameter-store-prefix", "version", "help", "help-json"});
  // No synopsis is set, so its key is missing, and with all options hidden the list is empty.
  EXPECT_EQ(c.marshal(false),
            "{\"name\":\"a<b>&c\",\"version\":\"v\\\"1\\\\\",\"buildVersion\":"
            "\"\\u0001\\u001f\x7f\\b\\f\\t\\r"
            "\\u2028\\u2029\\ufffd\xc3\xa9\",\"options\":[]}\n");
}

TEST_F(UsageTest, IndentedJsonUsesTwoSpacesPerLevel) {
  Config c(process, store);
  // A string made here and moved in: g++ 12 warns (-Wrestrict) about the
  // inlined copy of a one-letter literal in a Release build.
  c.Name = std::string(1, 't');
  c.Version = "1";
  c.Init();
  c.Hide({"config-file", "parameter-store-prefix", "version", "help", "help-json"});
  c.UsageJSON(false, true);
  EXPECT_EQ(process.out,
            "{\n  \"name\": \"t\",\n  \"version\": \"1\",\n  \"buildVersion\": \"\",\n  "
            "\"options\": []\n}\n");
  // The fake appends each write, so the first document has to go before the second is compared.
  process.out.clear();
  std::string x;
  // The default is full of JSON punctuation, which must not cause line breaks inside a string.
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
  // Covers what the documents above lack: an empty object, a bare number, and an escaped quote
  // followed by a bracket that is still inside the string.
  EXPECT_EQ(IndentJSON("{\"a\":{},\"b\":[1,\"\\\"]\"]}\n"),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    \"\\\"]\"\n  ]\n}\n");
}

}  // namespace
}  // namespace config
