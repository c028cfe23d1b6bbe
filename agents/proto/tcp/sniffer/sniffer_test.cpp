/*
 * Checks the opener against a fake libpcap, namespace hook and capability set that write into one
 * call log, so the order across all three can be compared as a list of strings. The OpenerTest
 * fixture sends the opener's log output to memory and parses it back into level and message.
 * Failures are injected by setting a status, link type or creation error on the fake before open()
 * is called. One test uses the real system instead, and one covers the timeout floor alone.
 */
#include "agents/proto/tcp/sniffer/sniffer.hpp"

#include <algorithm>
#include <climits>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/proto/pcap/testing/fake_libpcap.hpp"
#include "agents/proto/tcp/sniffer/testing/fake_opener.hpp"
#include "core/result/testing/assert_ok.hpp"
#include "log/log.hpp"

namespace sniffer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct LogLine {
  std::string level;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

// GoogleTest finds this by argument lookup and prints readable lines when a matcher fails.
void PrintTo(const LogLine& l, std::ostream* os) { *os << "[" << l.level << "] " << l.message; }

// Keeps the lines handed to it, in order.
class MemorySink final : public logging::Sink {
 public:
  // Adds no separator of its own; lines() splits the text at the newlines it already holds.
  void WriteLine(std::string_view line) override { text.append(line); }
  std::string text;
};

class OpenerTest : public ::testing::Test {
 protected:
  // Level and message of every line the opener logged so far.
  std::vector<LogLine> lines() const {
    std::istringstream in(sink_.text);
    std::vector<LogLine> out;
    // Group 1 is the level and group 2 the message; date, time and process id vary between runs
    // and are matched but dropped.
    static const std::regex kLine(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[(\w+)\] pid\[\d+\] (.*)$)");
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_match(line, m, kLine)) {
        out.push_back({m[1], m[2]});
      } else {
        // Kept rather than skipped, so that output in an unexpected format fails the IsEmpty and
        // ElementsAre checks.
        out.push_back({"unparsed", line});
      }
    }
    return out;
  }

  result::Result<std::unique_ptr<bwpcap::Pcap>> open(std::int32_t bufferSize = 1 << 21,
                                                     std::int32_t snaplen = 65535,
                                                     bool promisc = false,
                                                     std::int32_t timeout = 10) {
    return CustomPcapOpenLive("eth0", bufferSize, snaplen, promisc, timeout, opener_, log_);
  }

  // The order matters: log_ is built from sink_ and opener_ from api_, so each must be declared
  // after what it uses.
  MemorySink sink_;
  logging::Logger log_{sink_};
  bwpcap::fake::FakeLibpcap api_;
  sniffer::fake::FakeOpenerSystem opener_{api_};
};

TEST_F(OpenerTest, OpensInFixedOrderInsideNamespaceHook) {
  auto [h, err] = open(1 << 21, 262144, false, 10);
  ASSERT_OK(err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->datalinkType, 1);
  EXPECT_EQ(h->Snaplen, 262144);
  EXPECT_EQ(h->Promisc, 0);
  EXPECT_EQ(h->Timeout, 10);
  // The list is exact, so a further call fails the test too; there is no set_promisc, as the mode
  // wasn't asked for. "datalink" comes before "lower" because the link type is read as part of
  // activation.
  EXPECT_THAT(api_.calls(), ElementsAre("hook", "raise", "create eth0", "set_buffer_size 2097152",
                                        "set_snaplen 262144", "set_timeout 10", "activate",
                                        "datalink", "lower", "undo"));
  // Only the permitted set still holds bits: nothing stays raised after the opener returns.
  EXPECT_EQ(opener_.caps.sets, (caps::Sets{caps::kCapture, 0, 0}));
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(OpenerTest, ReadTimeoutIsRaisedToFloor) {
  EXPECT_EQ(ReadTimeoutFloor(), 10);
  // Covers both sides of the floor (9 and 10) and the ends of the range: INT32_MIN is raised to
  // 10, INT32_MAX passes unchanged.
  const struct {
    std::int32_t requested;
    std::int32_t set;
  } cases[] = {
      {0, 10}, {25, 25}, {-5, 10}, {9, 10}, {10, 10}, {INT32_MIN, 10}, {INT32_MAX, INT32_MAX}};
  for (const auto& c : cases) {
    auto [h, err] = open(1 << 20, 96, false, c.requested);
    ASSERT_OK(err);
    EXPECT_EQ(h->Timeout, c.set) << c.requested;
  }
}

TEST_F(OpenerTest, PromiscuousModeOnlyWhenAsked) {
  auto [h, err] = open(1 << 20, 96, true, 10);
  ASSERT_OK(err);
  EXPECT_EQ(h->Promisc, 1);
  EXPECT_EQ(api_.count("set_promisc 1"), 1);
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(OpenerTest, RefusedPromiscuousModeIsLoggedAndOpeningGoesOn) {
  // The fake returns this status from the named call. The same value from the other setters ends
  // the opening, as the failure cases below show.
  api_.status["set_promisc"] = -4;
  auto [h, err] = open(1 << 20, 96, true, 10);
  ASSERT_OK(err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Promisc, 0);
  // The link type is known only once activation went through, so this proves the steps after the
  // refusal still ran.
  EXPECT_EQ(h->datalinkType, 1);
  EXPECT_THAT(lines(), ElementsAre(LogLine{"INFO", "Cannot set promiscuous mode"}));
  EXPECT_EQ(api_.calls().back(), "undo");
}

// One way for the opening to fail. The name also selects the fault in the test body, so a new case
// needs a matching branch there.
struct FailureCase {
  const char* name;
  const char* warning;   // the message of the one WARN line
  const char* error;     // the error returned
  const char* lastStep;  // the last libpcap setting tried
};

class OpenerFailureTest : public OpenerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenerFailureTest, LogsOneWarningReleasesHandleAndUndoes) {
  const FailureCase& c = GetParam();
  const std::string name = c.name;
  std::int32_t bufferSize = 1 << 20;
  if (name == "Create") {
    api_.createFails = true;
    api_.createError = "socket: Operation not permitted";
  }
  // INT32_MIN is refused before libpcap is asked, which is why this case expects "create" as its
  // last step.
  if (name == "NegativeBufferSize") bufferSize = -2147483648;
  if (name == "BufferSizeStatus") api_.status["set_buffer_size"] = -4;
  if (name == "Snaplen") api_.status["set_snaplen"] = -4;
  if (name == "Timeout") api_.status["set_timeout"] = -4;
  if (name == "NoSuchDevice") api_.status["activate"] = -5;
  // Positive values are libpcap's activation warnings; the wrapper reports them as errors, so the
  // opener gives up on them as well.
  if (name == "Warning") api_.status["activate"] = 2;
  if (name == "LinkType") api_.dlt = -1;

  auto [h, err] = open(bufferSize, 96, false, 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(err.message(), c.error);
  EXPECT_THAT(lines(), ElementsAre(LogLine{"WARN", c.warning}));

  // The capabilities are lowered right after the failing step.
  const std::vector<std::string> all = api_.calls();
  const auto lowered = std::find(all.begin(), all.end(), "lower");
  ASSERT_NE(lowered, all.end());
  EXPECT_EQ(all[1], "raise");
  // Only "close" and "undo" may follow "lower", or "undo" alone when nothing was created. For
  // Create the log is hook, raise, create eth0, lower, undo: the position after "lower" is 4,
  // which is 5 - 1.
  EXPECT_EQ(std::next(lowered) - all.begin(), all.end() - all.begin() - (name == "Create" ? 1 : 2));
  EXPECT_EQ(opener_.caps.sets.effective, 0u);

  std::vector<std::string> calls;
  // With the capability entries removed, the positions below depend only on the hook and libpcap
  // calls.
  std::copy_if(all.begin(), all.end(), std::back_inserter(calls),
               [](const std::string& call) { return call != "raise" && call != "lower"; });
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), "hook");
  EXPECT_EQ(calls.back(), "undo");
  // Released before the undo action, unless there never was a capture.
  EXPECT_EQ(calls[calls.size() - 2], name == "Create" ? "create eth0" : "close");
  EXPECT_EQ(api_.count("close"), name == "Create" ? 0 : 1);
  // Nothing after the failing step.
  auto last = std::find_if(calls.rbegin(), calls.rend(), [](const std::string& s) {
    // rfind with position 0 tests for a prefix, as these entries carry arguments.
    return s.rfind("set_", 0) == 0 || s == "activate" || s.rfind("create", 0) == 0;
  });
  // Cuts the argument off: "set_snaplen 96" becomes "set_snaplen". "activate" has no space, so
  // find gives npos and substr keeps it whole.
  EXPECT_EQ(last->substr(0, last->find(' ')), c.lastStep);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OpenerFailureTest,
    ::testing::Values(
        FailureCase{"Create", "Create failed: socket: Operation not permitted",
                    "socket: Operation not permitted", "create"},
        FailureCase{"NegativeBufferSize", "SetBufferSize failed: negative buffer size",
                    "negative buffer size", "create"},
        FailureCase{"BufferSizeStatus", "SetBufferSize failed: (errnum=-4)", "(errnum=-4)",
                    "set_buffer_size"},
        FailureCase{"Snaplen", "SetSnaplen failed: (errnum=-4)", "(errnum=-4)", "set_snaplen"},
        FailureCase{"Timeout", "SetTimeout failed: (errnum=-4)", "(errnum=-4)", "set_timeout"},
        FailureCase{"NoSuchDevice", "Activate failed: (errnum=-5)", "(errnum=-5)", "activate"},
        FailureCase{"Warning", "Activate failed: (errnum=2)", "(errnum=2)", "activate"},
        FailureCase{"LinkType", "Activate failed: invalid DLT -1", "invalid DLT -1", "activate"}),
    [](const auto& p) { return std::string(p.param.name); });

// The undo action takes a snapshot of the call log while the opener is returning, which shows what
// was finished by then. A hook set by the test replaces the default one, so neither "hook" nor
// "undo" is noted and "lower" is the last entry.
TEST_F(OpenerTest, UndoRunsAfterReturnedHandleIsComplete) {
  std::vector<std::string> seen;
  opener_.hook = [&] {
    return [&] {
      // By now the handle is active: every libpcap call has been made.
      seen = api_.calls();
    };
  };
  auto [h, err] = open();
  ASSERT_OK(err);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2], "datalink");
  EXPECT_EQ(seen.back(), "lower");
}

// The entries show the sets in hexadecimal, permitted first and effective second. kCapture is
// 0x3000, so with bit 21 the permitted set is 0x203000, of which only 0x3000 is raised and then
// cleared. With bit 13 alone just 0x2000 is raised. With nothing permitted no set call is made,
// and the opening still succeeds on the fake.
TEST_F(OpenerTest, CaptureCapabilitiesAreEffectiveOnlyAsFarAsPermitted) {
  const struct {
    std::uint64_t permitted;
    std::vector<std::string> sets;  // the capability changes, in order
  } cases[] = {
      {caps::kCapture | (1ull << 21), {"set 203000 3000 0", "set 203000 0 0"}},
      {1ull << 13, {"set 2000 2000 0", "set 2000 0 0"}},
      {0, {}},
  };
  for (const auto& c : cases) {
    opener_.caps.sets = {c.permitted, 0, 0};
    opener_.caps.calls.clear();
    auto [h, err] = open();
    ASSERT_OK(err);
    std::vector<std::string> sets;
    // Keeps only the changes; other calls on the fake capabilities don't matter here.
    std::copy_if(opener_.caps.calls.begin(), opener_.caps.calls.end(), std::back_inserter(sets),
                 [](const std::string& call) { return call.rfind("set", 0) == 0; });
    EXPECT_EQ(sets, c.sets) << c.permitted;
  }
}

// Only the fixture's logger is used here, none of its fakes. The expected -5 is libpcap's code for
// a device that doesn't exist.
TEST_F(OpenerTest, RealHookAndUnknownInterfaceFailAtActivation) {
  // The real libpcap and namespace hook: an interface name longer than any
  // interface can have is accepted at creation and refused when activating.
  auto [h, err] =
      CustomPcapOpenLive(std::string(40, 'x'), 1 << 20, 65535, false, 0, RealOpenerSystem(), log_);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(err.message(), "(errnum=-5)");
  EXPECT_THAT(lines(), ElementsAre(LogLine{"WARN", "Activate failed: (errnum=-5)"}));
}

TEST(SnifferLoadTest, LoadSetsFloorOfTenMilliseconds) {
  Load();
  EXPECT_EQ(ReadTimeoutFloor(), 10);
}

}  // namespace
}  // namespace sniffer
