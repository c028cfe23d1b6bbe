// The Parameter Store layer's rules, over a store in memory.
#include "config/awsps.hpp"

#include <gtest/gtest.h>

#include "config/testing/test_support.hpp"
#include "core/result/testing/assert_ok.hpp"

namespace config {
namespace {

using fake::FakeParameterStore;
using Page = ParameterPage;
using Calls = std::vector<std::pair<std::string, std::string>>;

Parameter P(std::string name, std::string value, std::string type = "String") {
  return Parameter{std::move(name), std::move(value), std::move(type)};
}

// An empty list returns before splitting. That differs from a list with empty items, which are
// read as the root path "/".
TEST(ReadParameterStore, EmptyPrefixesMakeNoCall) {
  FakeParameterStore store;
  auto r = readParameterStore(store, "");
  EXPECT_OK(r.err);
  EXPECT_TRUE(r.value.values.empty());
  EXPECT_TRUE(store.calls.empty());
}

TEST(ReadParameterStore, SplitsAtCommasWithoutTrimmingAndAppendsSlash) {
  FakeParameterStore store;
  ASSERT_OK(readParameterStore(store, "/app,/app/, /x,,").err);
  // The five items are "/app", "/app/", " /x" and two empty ones. The space stays part of the
  // path, both empty items become "/", and the repeated prefix is requested twice.
  EXPECT_EQ(store.calls, (Calls{{"/app/", ""}, {"/app/", ""}, {" /x/", ""}, {"/", ""}, {"/", ""}}));
}

// The path "/app/" has five characters, so "/app/", "/ap" and the empty name are too short to give
// an option. "/elsewhere/s" is longer but doesn't start with the path, so it keeps its whole name.
TEST(ReadParameterStore, NameRulesFirstValueWinsAndSecureStrings) {
  FakeParameterStore store;
  store.pages[{"/app/", ""}].parameters = {
      P("/app/i", "eth0"),
      P("/app/", "skipped: equals the path"),
      P("/ap", "skipped: shorter"),
      P("/elsewhere/s", "whole name"),
      P("", "no name"),
      P("/app/f", ""),
      P("/app/i", "second value loses", "SecureString"),
      P("/app/key", "k3y", "SecureString"),
  };
  // Only "pw" is new here: "i" and "key" already have values from the first prefix.
  store.pages[{"/b/", ""}].parameters = {P("/b/i", "from b"), P("/b/key", "other"),
                                         P("/b/pw", "pw", "SecureString")};
  auto r = readParameterStore(store, "/app,/b");
  ASSERT_OK(r.err);
  EXPECT_EQ(
      r.value.values,
      (std::map<std::string, std::string>{
          {"i", "eth0"}, {"/elsewhere/s", "whole name"}, {"f", ""}, {"key", "k3y"}, {"pw", "pw"}}));
  // "i" is missing although its second entry was a SecureString, because that entry lost and the
  // value in the table is the plain one.
  EXPECT_EQ(r.value.secure, (std::set<std::string>{"key", "pw"}));
}

TEST(ReadParameterStore, PagesUntilTheTokenIsEmptyOrRepeated) {
  FakeParameterStore store;
  store.pages[{"/a/", ""}] = Page{{P("/a/x", "1")}, "t1"};
  store.pages[{"/a/", "t1"}] = Page{{P("/a/y", "2")}, "t2"};
  store.pages[{"/a/", "t2"}] = Page{{P("/a/z", "3")}, ""};
  // The second page names its own token as the next one. Its entries are still taken, then the
  // listing stops after two calls.
  store.pages[{"/r/", ""}] = Page{{P("/r/x", "1")}, "same"};
  store.pages[{"/r/", "same"}] = Page{{P("/r/y", "2")}, "same"};
  auto r = readParameterStore(store, "/a,/r");
  ASSERT_OK(r.err);
  EXPECT_EQ(r.value.values.size(), 3u);  // x, y from /a/ win over /r/; z
  EXPECT_EQ(store.calls,
            (Calls{{"/a/", ""}, {"/a/", "t1"}, {"/a/", "t2"}, {"/r/", ""}, {"/r/", "same"}}));
}

TEST(ReadParameterStore, ErrorsPassUnchangedWithWhatWasCollected) {
  FakeParameterStore store;
  store.answer = [](const std::string& path, const std::string&) -> result::Result<Page> {
    if (path == "/ok/") return {Page{{P("/ok/i", "1")}, ""}, {}};
    if (path == "/eof/") return {{}, result::Error::New("unexpected EOF")};
    return {{},
            result::Error::New("An error occurred (AccessDeniedException) when calling the "
                               "GetParametersByPath operation: no")};
  };
  // The failure on the second path ends the read, so "/never" is not requested and the store sees
  // two calls, while the value from "/ok/" is still returned.
  auto denied = readParameterStore(store, "/ok,/denied,/never");
  EXPECT_EQ(denied.err.message(),
            "An error occurred (AccessDeniedException) when calling the GetParametersByPath "
            "operation: no");
  EXPECT_EQ(denied.value.values.at("i"), "1");
  EXPECT_EQ(store.calls.size(), 2u);

  auto eof = readParameterStore(store, "/ok,/eof");
  EXPECT_EQ(eof.err.message(), "unexpected EOF");
  EXPECT_EQ(eof.value.values.size(), 1u);
}

TEST(ReadParameterStore, EndlessPagingIsCutOff) {
  FakeParameterStore store;
  int n = 0;
  // Every answer carries a token not seen before, so neither the empty nor the repeated token
  // check can stop the loop and only the page limit does.
  store.answer = [&](const std::string&, const std::string&) {
    return result::Result<Page>{Page{{}, "token-" + std::to_string(++n)}, {}};
  };
  auto r = readParameterStore(store, "/loop");
  EXPECT_EQ(r.err.message(),
            "GetParametersByPath: path \"/loop/\" still had more after 10000 pages; giving up");
  // The limit is tested after a page has been read, so exactly 10000 requests are made and the
  // 10001st is not.
  EXPECT_EQ(store.calls.size(), static_cast<std::size_t>(kMaxPagesPerPath));
}

}  // namespace
}  // namespace config
