/*
 * Checks number formatting and JSON decoding from outside, through FormatNumber and
 * decodeJsonOptions alone. Accepted and refused inputs sit in tables, and each row is decoded by a
 * reader of its own, so no row depends on another. The last tests build large inputs in code to
 * probe the depth limit and bulk content.
 */
#include "config/jsontext.hpp"
#include "core/result/testing/assert_ok.hpp"

#include <gtest/gtest.h>

namespace config {
namespace {

// The rows straddle both switches of form: 123456 has exponent 5 and stays plain while 1e6 does
// not, and 0.0001 has exponent -4 while 1e-5 does not. 9007199254740993 is 2^53 + 1, which a
// double can't hold, so the literal is rounded to 9007199254740992 before the call. Zero and minus
// zero compare equal as numbers; only the text tells them apart.
TEST(FormatNumberTest, ShortestTextWithExponentOutsideMinus4To5) {
  const std::pair<double, const char*> cases[] = {
      {65552, "65552"},
      {1.5, "1.5"},
      {1e6, "1e+06"},
      {2097152, "2.097152e+06"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {123456, "123456"},
      {1234567, "1.234567e+06"},
      {100, "100"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {-2.5e-7, "-2.5e-07"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {12345678901234567890.0, "1.2345678901234567e+19"},
      {9007199254740993.0, "9.007199254740992e+15"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(FormatNumber(v), text) << text;
}

TEST(DecodeJsonOptionsTest, ValuesBecomeOptionTexts) {
  struct Case {
    const char* name;
    std::string input;
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"scalars",
       R"({"a":"x","b":true,"c":false,"d":null,"e":65552,"f":1000000,"g":1.5,"h":0.00001,"i":-0})",
       {{"a", "x"},
        {"b", "true"},
        {"c", "false"},
        {"d", "<nil>"},
        {"e", "65552"},
        {"f", "1e+06"},
        {"g", "1.5"},
        {"h", "1e-05"},
        {"i", "-0"}}},
      {"arrays",
       R"({"g":[1,"two words",null,[],[true,[2097152]]]})",
       {{"g", "[1 two words <nil> [] [true [2.097152e+06]]]"}}},
      {"objects",
       R"({"h":{"z":1,"a":[true],"m":{},"B":{"y":"q","x":null}}})",
       {{"h", "map[B:map[x:<nil> y:q] a:[true] m:map[] z:1]"}}},
      {"later duplicate wins", R"({"a":1,"b":2,"a":3})", {{"a", "3"}, {"b", "2"}}},
      {"nested duplicates", R"({"o":{"k":1,"j":3,"k":2}})", {{"o", "map[j:3 k:2]"}}},
      {"just null", "null", {}},
      {"null with blanks", " \t\r\nnull\n", {}},
      {"empty object", "{ }", {}},
      {"blanks everywhere",
       " {\n \"a\" : [ 1 , 2 ] ,\t\"b\":{ } } \n",
       {{"a", "[1 2]"}, {"b", "map[]"}}},
      {"escapes",
       R"({"s":"a\"b\\c\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
       {{"s", "a\"b\\c/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80"}}},
      {"escaped name", R"({"\u0069":"x"})", {{"i", "x"}}},
      {"lone surrogates",
       R"({"s":"\ud800x\udc00\ud800\u0041"})",
       {{"s",
         "\xef\xbf\xbdx\xef\xbf\xbd\xef\xbf\xbd"
         "A"}}},
      {"invalid UTF-8 bytes", "{\"s\":\"a\xff\xc3\"}", {{"s", "a\xef\xbf\xbd\xef\xbf\xbd"}}},
      {"valid UTF-8 kept", "{\"\xc3\xa9\":\"\xe6\x97\xa5\"}", {{"\xc3\xa9", "\xe6\x97\xa5"}}},
      {"big integer loses precision",
       R"({"n":12345678901234567890})",
       {{"n", "1.2345678901234567e+19"}}},
      {"underflow is zero", R"({"n":1e-400,"m":-1e-400})", {{"n", "0"}, {"m", "-0"}}},
      {"exponent past 64 bits", R"({"n":1e-99999999999999999999999})", {{"n", "0"}}},
      {"exponent forms",
       R"({"n":1E2,"m":2e+0,"k":-3.5e-2})",
       {{"n", "100"}, {"m", "2"}, {"k", "-0.035"}}},
  };
  for (const auto& c : cases) {
    auto r = decodeJsonOptions(c.input);
    EXPECT_OK(r.err) << c.name;
    // Whole tables are compared, so a member too many fails as well as a wrong text.
    EXPECT_EQ(r.value, c.expected) << c.name;
  }
}

// Input that stops early gives the end-of-input text even inside a word or number, so `tru`
// differs from `tx`. In `01` the 0 is already a whole number, and the 1 is refused as text after
// the value. A byte such as 0xEF is named as the code point of the same value, U+00EF. Of two
// numbers out of range the first is named, and a syntax error behind one takes its place, because
// range errors are reported only after the whole scan.
TEST(DecodeJsonOptionsTest, ReaderErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"a")", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {R"({"a":1)", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {R"("abc)", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"1e+", "unexpected end of JSON input"},
      {R"({"a":"\u12)", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"{}}", "invalid character '}' after top-level value"},
      {"null null", "invalid character 'n' after top-level value"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {R"({"a":-x})", "invalid character 'x' in numeric literal"},
      {R"({"a":1.x})", "invalid character 'x' after decimal point in numeric literal"},
      {R"({"a":1ex})", "invalid character 'x' in exponent of numeric literal"},
      {R"({"a":01})", "invalid character '1' after object key:value pair"},
      {R"({"a":+1})", "invalid character '+' looking for beginning of value"},
      {R"({"a":tx})", "invalid character 'x' in literal true (expecting 'r')"},
      {R"({"a":nul})", "invalid character '}' in literal null (expecting 'l')"},
      {R"({"a":fals})", "invalid character '}' in literal false (expecting 'e')"},
      {"{\"a\":\"\x01\"}", "invalid character '\\x01' in string literal"},
      {R"({"a":"\q"})", "invalid character 'q' in string escape code"},
      {R"({"a":"\u12g4"})", "invalid character 'g' in \\u hexadecimal character escape"},
      {"'", "invalid character '\\'' looking for beginning of value"},
      {"\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value"},
      {"\x80", "invalid character '\\u0080' looking for beginning of value"},
      {"[]", "json: cannot unmarshal array into object"},
      {R"("s")", "json: cannot unmarshal string into object"},
      {"1", "json: cannot unmarshal number into object"},
      {"true", "json: cannot unmarshal bool into object"},
      {"[1e400]", "json: cannot unmarshal array into object"},
      {R"({"a":1e400,"b":[-1e999]})", "json: cannot unmarshal number 1e400 into a 64-bit float"},
      {R"({"a":1e99999999999999999999999})",
       "json: cannot unmarshal number 1e99999999999999999999999 into a 64-bit float"},
      {R"({"a":[1e400], x})", "invalid character 'x' looking for beginning of object key string"},
  };
  for (const auto& [input, message] : cases) {
    auto r = decodeJsonOptions(input);
    EXPECT_EQ(r.err.message(), message) << input;
    // A failure must not hand over the members decoded before it.
    EXPECT_TRUE(r.value.empty()) << input;
  }
}

TEST(DecodeJsonOptionsTest, NestingIsLimitedWithoutRecursion) {
  // The outer object is one level, so `depth` levels need depth - 1 brackets: nested(3) is
  // `{"a":[[]]}`.
  auto nested = [](std::size_t depth) {
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  auto ok = decodeJsonOptions(nested(kMaxJsonDepth));
  ASSERT_OK(ok.err);
  // Each of the 9999 arrays adds one "[" and one "]" and nothing else, 19998 characters in all.
  EXPECT_EQ(ok.value.at("a").size(), 2 * (kMaxJsonDepth - 1));
  EXPECT_EQ(decodeJsonOptions(nested(kMaxJsonDepth + 1)).err.message(),
            "exceeded max depth of 10000 nested arrays and objects");
  // The brackets are never closed, so the depth error must come before the end of input is
  // reached.
  EXPECT_EQ(decodeJsonOptions(std::string(4 << 20, '[')).err.message(),
            "exceeded max depth of 10000 nested arrays and objects");
  // The opening brace and 9999 members make 10000 levels, exactly the limit, closed by as many
  // braces.
  std::string objects = "{";
  for (std::size_t k = 1; k < kMaxJsonDepth; k++) objects += "\"k\":{";
  objects += std::string(kMaxJsonDepth, '}');
  auto deep = decodeJsonOptions(objects);
  ASSERT_OK(deep.err);
  EXPECT_EQ(deep.value.at("k").substr(0, 12), "map[k:map[k:");
}

TEST(DecodeJsonOptionsTest, LargeInputIsLinear) {
  std::string big = "{\"a\":[";
  // Each element ends with a comma, so the 0 added after the loop is needed: `,]` would be an
  // error.
  for (int k = 0; k < 50000; k++) big += "{\"x\":[1,2,{\"y\":\"z\"}]},";
  big += "0]}";
  auto r = decodeJsonOptions(big);
  ASSERT_OK(r.err);
  // Searching backwards from position 0 can match only there, which makes rfind a prefix test.
  EXPECT_EQ(r.value.at("a").rfind("[map[x:[1 2 map[y:z]]] map[", 0), 0u);
}

}  // namespace
}  // namespace config
