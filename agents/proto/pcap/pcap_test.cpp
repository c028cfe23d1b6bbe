/*
 * Drives a Pcap handle through its life, from creation and option setting to activation,
 * filtering, stopping and release, and checks both its own fields and the calls it makes on the
 * libpcap interface below it. The PcapTest cases use a fake that answers with the statuses a test
 * plants and logs calls in order, so they can assert what was not called too. Later cases run
 * against real libpcap, using an unknown interface name, an empty capture file and a dead handle.
 * BreakLoop works through another thread, so its effects are polled for with `eventually` instead
 * of being read at once.
 */
#include "agents/proto/pcap/pcap.hpp"

#include <netdb.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/proto/pcap/testing/fake_libpcap.hpp"
#include "agents/proto/pcap/testing/savefile.hpp"
#include "core/result/testing/assert_ok.hpp"
#include "core/testing/tempdir.hpp"

namespace bwpcap {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Waits until `done` holds, up to a generous bound; true when it did.
template <typename F>
bool eventually(F done) {
  // Sleeping 1 ms between tries gives at least about five seconds in total. `done` may run
  // thousands of times, so it should only observe, not change anything.
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look, because the condition may have come true during the final sleep.
  return done();
}

// Gives each test a fresh fake, so planted statuses and the call log never carry over. Handles are
// locals of the test body and thus die before `api_`, which must still be there when a destructor
// closes its capture.
class PcapTest : public ::testing::Test {
 protected:
  std::unique_ptr<Pcap> create(const std::string& device = "eth0") {
    auto [handle, err] = Pcap::Create(device, api_);
    EXPECT_OK(err);
    // The explicit move is needed: `handle` is a structured binding, which a return statement
    // doesn't move from by itself, and a unique_ptr can't be copied.
    return std::move(handle);
  }

  fake::FakeLibpcap api_;
};

TEST_F(PcapTest, CreateMakesHandleWithEmptyFields) {
  auto h = create("eth0");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->capture(), api_.handle());
  EXPECT_EQ(h->Device, "eth0");
  EXPECT_EQ(h->FileName, "");
  EXPECT_THAT(h->Filters, IsEmpty());
  EXPECT_FALSE(h->loopCallback);
  // -1 marks a link type not yet known; 0 can't serve, as it is a link type that Activate accepts.
  EXPECT_EQ(h->datalinkType, -1);
  EXPECT_EQ(h->Snaplen, 0);
  EXPECT_EQ(h->Promisc, 0);
  EXPECT_EQ(h->Timeout, 0);
  EXPECT_EQ(h->pktCnt.load(), 0u);
  for (const auto& counter : h->pktErr) EXPECT_EQ(counter.load(), 0u);
  EXPECT_EQ(h->Packet.Seq, 0u);
  EXPECT_THAT(api_.calls(), ElementsAre("create eth0"));
}

// A failed creation still yields a handle, so the caller can read Device and close it as usual.
// With no capture behind it, neither the repeated Close nor the destructor may call libpcap's
// close.
TEST_F(PcapTest, CreateFailureReturnsHandleWithoutCaptureAndLibpcapMessage) {
  api_.createFails = true;
  api_.createError = "bad0: That device is not up";
  auto [h, err] = Pcap::Create("bad0", api_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "bad0: That device is not up");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->capture(), nullptr);
  EXPECT_EQ(h->Device, "bad0");
  h->Close();
  h->Close();
  h.reset();
  EXPECT_EQ(api_.count("close"), 0);
}

struct SetterCase {
  const char* name;
  const char* call;   // entry expected in the call log
  int status;         // libpcap's answer
  const char* error;  // expected error text, "" for none
  // SetBufferSize has no field to compare, so its rows leave this at 0, the value the test's local
  // starts with.
  int field;          // expected field value afterwards
};

class SetterTest : public PcapTest, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(SetterTest, TranslatesStatusAndStoresOnlyAcceptedValues) {
  const SetterCase& c = GetParam();
  auto h = create();
  const std::string call = c.call;
  // The fake looks statuses up by function name alone, so the argument is cut off: "set_snaplen
  // 1500" plants its status under "set_snaplen".
  api_.status[call.substr(0, call.find(' '))] = c.status;
  result::Error err;
  int field = 0;
  // `rfind(prefix, 0) == 0` means "starts with". The expected log entry thus also picks the setter
  // to run; a name that matches no branch falls through to SetBufferSize, so a new setter needs
  // its own branch.
  if (call.rfind("set_snaplen", 0) == 0) {
    err = h->SetSnaplen(1500);
    field = h->Snaplen;
  } else if (call.rfind("set_promisc 1", 0) == 0) {
    err = h->SetPromisc(true);
    field = h->Promisc;
  } else if (call.rfind("set_promisc 0", 0) == 0) {
    err = h->SetPromisc(false);
    field = h->Promisc;
  } else if (call.rfind("set_timeout", 0) == 0) {
    err = h->SetTimeout(25);
    field = h->Timeout;
  } else {
    err = h->SetBufferSize(4096);
  }
  EXPECT_EQ(err.message(), c.error);
  EXPECT_EQ(static_cast<bool>(err), std::string(c.error) != "");
  EXPECT_EQ(field, c.field);
  // The log holds nothing after the setter's own call: the error text is built from the returned
  // number, without asking libpcap for a message.
  EXPECT_THAT(api_.calls(), ElementsAre("create eth0", c.call));
}

// Positive statuses are libpcap warnings, and the setters differ on them: SetSnaplen turns 3 into
// "(errnum=3)" and keeps the field at 0, while SetBufferSize takes 2 as success and fails only on
// negative ones.
INSTANTIATE_TEST_SUITE_P(
    Statuses, SetterTest,
    ::testing::Values(SetterCase{"SnaplenAccepted", "set_snaplen 1500", 0, "", 1500},
                      SetterCase{"SnaplenActive", "set_snaplen 1500", -4, "(errnum=-4)", 0},
                      SetterCase{"SnaplenWarning", "set_snaplen 1500", 3, "(errnum=3)", 0},
                      SetterCase{"PromiscOn", "set_promisc 1", 0, "", 1},
                      SetterCase{"PromiscOff", "set_promisc 0", 0, "", 0},
                      SetterCase{"PromiscRefused", "set_promisc 1", -1, "(errnum=-1)", 0},
                      SetterCase{"TimeoutAccepted", "set_timeout 25", 0, "", 25},
                      SetterCase{"TimeoutActive", "set_timeout 25", -4, "(errnum=-4)", 0},
                      SetterCase{"BufferAccepted", "set_buffer_size 4096", 0, "", 0},
                      SetterCase{"BufferWarningIsSuccess", "set_buffer_size 4096", 2, "", 0},
                      SetterCase{"BufferRefused", "set_buffer_size 4096", -4, "(errnum=-4)", 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PcapTest, SetBufferSizeRefusesNegativeSizeBeforeLibpcap) {
  auto h = create();
  for (int bytes : {-1, INT32_MIN}) {
    EXPECT_EQ(h->SetBufferSize(bytes).message(), "negative buffer size");
  }
  EXPECT_EQ(api_.count("set_buffer_size"), 0);
  // Zero is not negative, so it is passed on and accepted.
  EXPECT_FALSE(h->SetBufferSize(0));
}

// No status is planted here: the fake itself answers -4 once the capture is active. The fields
// must go on showing what the running capture uses, so 200 stays when 300 is refused.
TEST_F(PcapTest, SettersAfterActivateFailAndKeepEarlierValues) {
  auto h = create();
  ASSERT_FALSE(h->SetSnaplen(200));
  ASSERT_FALSE(h->SetPromisc(true));
  ASSERT_FALSE(h->SetTimeout(10));
  ASSERT_FALSE(h->Activate());
  EXPECT_EQ(h->SetSnaplen(300).message(), "(errnum=-4)");
  EXPECT_EQ(h->SetPromisc(false).message(), "(errnum=-4)");
  EXPECT_EQ(h->SetTimeout(50).message(), "(errnum=-4)");
  EXPECT_EQ(h->SetBufferSize(1 << 20).message(), "(errnum=-4)");
  EXPECT_EQ(h->Snaplen, 200);
  EXPECT_EQ(h->Promisc, 1);
  EXPECT_EQ(h->Timeout, 10);
}

struct ActivateCase {
  const char* name;
  int status;
  int dlt;
  const char* error;
  int datalinkType;  // afterwards
};

// A nonzero status, warnings included, fails activation and leaves datalinkType at -1. A negative
// link type is stored before it is rejected, so that row ends with -3 in the field as well as an
// error.
class ActivateTest : public PcapTest, public ::testing::WithParamInterface<ActivateCase> {};

TEST_P(ActivateTest, ReportsStatusOrLinkType) {
  const ActivateCase& c = GetParam();
  api_.status["activate"] = c.status;
  api_.dlt = c.dlt;
  auto h = create();
  const result::Error err = h->Activate();
  EXPECT_EQ(err.message(), c.error);
  EXPECT_EQ(static_cast<bool>(err), std::string(c.error) != "");
  EXPECT_EQ(h->datalinkType, c.datalinkType);
  // The link type is asked for only once libpcap has started the capture.
  EXPECT_EQ(api_.count("datalink"), c.status == 0 ? 1 : 0);
  // A failed activation doesn't release the capture; that is left to Close or the destructor.
  EXPECT_EQ(api_.count("close"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ActivateTest,
    ::testing::Values(ActivateCase{"Ethernet", 0, 1, "", 1},
                      ActivateCase{"LinuxCooked", 0, 113, "", 113},
                      ActivateCase{"LinkTypeZeroAccepted", 0, 0, "", 0},
                      ActivateCase{"NoSuchDevice", -5, 1, "(errnum=-5)", -1},
                      ActivateCase{"PermissionDenied", -8, 1, "(errnum=-8)", -1},
                      ActivateCase{"PromiscNotSupportedWarning", 2, 1, "(errnum=2)", -1},
                      ActivateCase{"NegativeLinkType", 0, -3, "invalid DLT -3", -3}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PcapTest, DatalinkAndGetErrPassLibpcapThrough) {
  auto h = create();
  api_.dlt = 228;
  EXPECT_EQ(h->Datalink(), 228);
  // Datalink only asks libpcap; Activate is what fills this field.
  EXPECT_EQ(h->datalinkType, -1);
  api_.lastError = "first";
  const result::Error err = h->GetErr();
  api_.lastError = "second";
  EXPECT_TRUE(err);
  // The error owns its text: it still says "first" after libpcap's message has changed.
  EXPECT_EQ(err.message(), "first");
}

TEST_F(PcapTest, StatsPassCountsThroughOrFailWithLibpcapMessage) {
  auto h = create();
  api_.counts.ps_recv = 1200;
  api_.counts.ps_drop = 35;
  api_.counts.ps_ifdrop = 4;
  auto counts = h->Stats();
  ASSERT_OK(counts.err);
  EXPECT_EQ(counts.value.received, 1200u);
  EXPECT_EQ(counts.value.dropped, 35u);
  EXPECT_EQ(counts.value.ifdropped, 4u);

  api_.status["stats"] = -1;
  api_.lastError = "getsockopt: Bad file descriptor";
  EXPECT_EQ(h->Stats().err.message(), "getsockopt: Bad file descriptor");

  h->Close();
  EXPECT_EQ(h->Stats().err.message(), "no capture");
  // Two of the three Stats calls reached libpcap; the one after Close was answered by the handle
  // itself.
  EXPECT_EQ(api_.count("stats"), 2);
}

TEST_F(PcapTest, CloseReleasesCaptureExactlyOnce) {
  auto h = create();
  h->Close();
  EXPECT_EQ(h->capture(), nullptr);
  h->Close();
  h.reset();
  EXPECT_EQ(api_.count("close"), 1);
  EXPECT_EQ(api_.count("close again"), 0);
}

TEST_F(PcapTest, DestroyingUnclosedHandleReleasesCapture) {
  create().reset();
  EXPECT_THAT(api_.calls(), ElementsAre("create eth0", "close"));
}

// BreakLoop takes at least a millisecond even with no loop to stop. The flag is set from another
// thread, perhaps after the return, hence the polling.
TEST_F(PcapTest, BreakLoopWithoutLoopStillSetsStopFlag) {
  auto h = create();
  const auto start = std::chrono::steady_clock::now();
  h->BreakLoop();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1));
  EXPECT_TRUE(eventually([&] { return api_.count("breakloop") == 1; }));
}

TEST_F(PcapTest, BreakLoopEndsRunningDump) {
  auto h = create();
  std::thread loop([&] { h->Dump(api_.writer()); });
  // Waiting for the first dispatch fixes the order of the log; otherwise "breakloop" could come
  // before it.
  ASSERT_TRUE(eventually([&] { return api_.count("dispatch") == 1; }));
  h->BreakLoop();
  // Dump flushes its writer after the loop ends, so the log is complete only after the join.
  loop.join();
  EXPECT_THAT(api_.calls(), ElementsAre("create eth0", "dispatch -1", "breakloop", "dump_flush"));
}

TEST_F(PcapTest, StopRequestNeverReachesReleasedCapture) {
  // The request's thread may run before or after Close and after the
  // handle is gone; it must find the capture live or not touch it at all.
  for (int round = 0; round < 50; ++round) {
    auto h = create();
    // The handle and a pending stop request share this state. A weak pointer doesn't prolong its
    // life, so its expiry shows that the request has finished too and the counts below are final.
    std::weak_ptr<CaptureState> state = h->state();
    h->BreakLoop();
    h->Close();
    h.reset();
    ASSERT_TRUE(eventually([&] { return state.expired(); }));
  }
  EXPECT_EQ(api_.count("breakloop after close"), 0);
  EXPECT_EQ(api_.count("close"), 50);
}

TEST_F(PcapTest, BreakLoopOnClosedHandleDoesNothing) {
  auto h = create();
  h->Close();
  // The shared state outlives Close and goes only with its last owner, so waiting for its expiry
  // also rules out a late request.
  std::weak_ptr<CaptureState> state = h->state();
  h->BreakLoop();
  h.reset();
  ASSERT_TRUE(eventually([&] { return state.expired(); }));
  EXPECT_EQ(api_.count("breakloop"), 0);
}

// Filter installation.

TEST_F(PcapTest, SetfilterCompilesAttachesFreesAndRecords) {
  auto h = create();
  api_.programLength = 12;
  auto [count, err] = h->Setfilter("tcp port 80");
  EXPECT_OK(err);
  EXPECT_EQ(count, 12u);
  EXPECT_THAT(h->Filters, ElementsAre("tcp port 80"));
  // 1 turns the optimizer on and 0xffffffff is libpcap's "netmask unknown". The program is freed
  // only after it has been attached, and the returned count is its length, 12.
  EXPECT_THAT(api_.calls(), ElementsAre("create eth0", "compile tcp port 80 1 0xffffffff",
                                        "setfilter 12", "freecode"));
}

TEST_F(PcapTest, SetfilterCompileFailureReturnsLibpcapMessage) {
  auto h = create();
  api_.status["compile"] = -1;
  api_.lastError = "unknown ip proto 'tcp'";
  auto [count, err] = h->Setfilter("ip proto \\tcp");
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(err.message(), "unknown ip proto 'tcp'");
  EXPECT_THAT(h->Filters, IsEmpty());
  // No "freecode" here: a failed compile leaves no program to free.
  EXPECT_THAT(api_.calls(),
              ElementsAre("create eth0", "compile ip proto \\tcp 1 0xffffffff", "geterr"));
}

TEST_F(PcapTest, SetfilterAttachFailureFreesProgramFirst) {
  auto h = create();
  api_.status["setfilter"] = -1;
  api_.lastError = "can't attach";
  auto [count, err] = h->Setfilter("udp");
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(err.message(), "can't attach");
  EXPECT_THAT(h->Filters, IsEmpty());
  // The program is freed on this path as well, before the message is fetched. 7 is the length the
  // fake reports when a test sets none.
  EXPECT_THAT(api_.calls(), ElementsAre("create eth0", "compile udp 1 0xffffffff", "setfilter 7",
                                        "freecode", "geterr"));
}

// Unlike the setters, Setfilter compares with -1 exactly, so -2 still counts as attached and the
// expression is recorded.
TEST_F(PcapTest, SetfilterCountsOnlyMinusOneAsFailure) {
  auto h = create();
  api_.status["setfilter"] = -2;
  auto [count, err] = h->Setfilter("udp");
  EXPECT_OK(err);
  EXPECT_EQ(count, 7u);
  EXPECT_THAT(h->Filters, ElementsAre("udp"));
}

TEST_F(PcapTest, FiltersKeepSuccessfulExpressionsInOrder) {
  auto h = create();
  EXPECT_OK(h->Setfilter("").err);
  EXPECT_OK(h->Setfilter("tcp").err);
  api_.status["compile"] = -1;
  EXPECT_TRUE(h->Setfilter("bad (").err);
  // An empty expression is a filter like the others and is recorded; the one that failed leaves
  // the list as it was.
  EXPECT_THAT(h->Filters, ElementsAre("", "tcp"));
  EXPECT_EQ(api_.count("freecode"), 2);
}

// The real libpcap, where no privileges are needed.

TEST(PcapLibpcapTest, UnknownInterfaceIsCreatedAndRefusedAtActivation) {
  // libpcap 1.10 accepts any name at creation; a name longer than an
  // interface name can be is refused when activating, privileged or not.
  const std::string name(40, 'x');
  auto [h, err] = Pcap::Create(name, RealLibpcap());
  ASSERT_OK(err);
  ASSERT_NE(h->capture(), nullptr);
  EXPECT_EQ(h->SetBufferSize(-1).message(), "negative buffer size");
  EXPECT_EQ(h->Datalink(), PCAP_ERROR_NOT_ACTIVATED);
  EXPECT_FALSE(h->SetSnaplen(96));
  EXPECT_EQ(h->Snaplen, 96);
  // -5 is libpcap's "no such device" code.
  EXPECT_EQ(h->Activate().message(), "(errnum=-5)");
  EXPECT_EQ(h->datalinkType, -1);
  h->BreakLoop();
  h->Close();
  EXPECT_EQ(h->capture(), nullptr);
}

// Compiles filters with real libpcap on a packetless Ethernet capture file, which takes no
// privileges. Members are destroyed in reverse order, so `h_` goes before the `api_` it calls and
// the folder holding the file goes last; keep `h_` declared after them.
class PcapFilterLibpcapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    path_ = dir_.Path("empty.pcap");
    ASSERT_TRUE(fake::WriteSavefile(path_, DLT_EN10MB, 65535, {}));
    api_ = std::make_unique<fake::OfflineLibpcap>(path_);
    auto [h, err] = Pcap::Create("savefile", *api_);
    ASSERT_OK(err);
    h_ = std::move(h);
    ASSERT_FALSE(h_->Activate());
  }

  // libpcap's own instruction count for `expression` on an Ethernet capture.
  static std::uint32_t referenceCount(const char* expression) {
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    bpf_program program{};
    std::uint32_t n = 0;
    // Optimizer flag and netmask must match what Setfilter passes, or the counts could differ. A
    // failed compile gives 0.
    if (pcap_compile(dead, &program, expression, 1, PCAP_NETMASK_UNKNOWN) == 0) {
      n = program.bf_len;
      pcap_freecode(&program);
    }
    pcap_close(dead);
    return n;
  }

  coretest::TempDir dir_;
  std::string path_;
  std::unique_ptr<fake::OfflineLibpcap> api_;
  std::unique_ptr<Pcap> h_;
};

TEST_F(PcapFilterLibpcapTest, InstallsFiltersWithLibpcapsCounts) {
  EXPECT_EQ(h_->datalinkType, DLT_EN10MB);
  for (const char* expression : {"", "tcp port 80", "udp and dst host 127.0.0.1"}) {
    auto [count, err] = h_->Setfilter(expression);
    EXPECT_OK(err) << expression;
    EXPECT_EQ(count, referenceCount(expression)) << expression;
    // Guards against agreement by failure, where both counts would be 0. Even the empty expression
    // compiles to at least one instruction.
    EXPECT_GT(count, 0u);
  }
  EXPECT_THAT(h_->Filters, ElementsAre("", "tcp port 80", "udp and dst host 127.0.0.1"));
}

TEST_F(PcapFilterLibpcapTest, CompileFailuresCarryLibpcapsMessages) {
  struct Case {
    const char* expression;
    const char* message;
  };
  // "ip broadcast" fails because Setfilter passes no netmask. In "ip proto tcp" the name is a
  // keyword of the filter language, so it is a syntax error unless escaped.
  const Case cases[] = {
      {"ip proto nosuch", "unknown ip proto 'nosuch'"},
      {"ip broadcast", "netmask not known, so 'ip broadcast' not supported"},
      {"udp and (", "can't parse filter expression: syntax error"},
      {"ip proto tcp", "can't parse filter expression: syntax error"},
  };
  ASSERT_OK(h_->Setfilter("tcp").err);
  for (const Case& c : cases) {
    auto [count, err] = h_->Setfilter(c.expression);
    EXPECT_EQ(count, 0u) << c.expression;
    EXPECT_EQ(err.message(), c.message) << c.expression;
  }
  EXPECT_THAT(h_->Filters, ElementsAre("tcp"));
}

TEST_F(PcapFilterLibpcapTest, EscapedProtocolNameDependsOnProtocolsDatabase) {
  // "\tcp" is the name tcp looked up in the protocols database; without an
  // entry libpcap reports it as unknown.
  auto [count, err] = h_->Setfilter("ip proto \\tcp");
  if (::getprotobyname("tcp") != nullptr) {
    EXPECT_OK(err);
    // 6 is TCP's protocol number and needs no lookup, so it serves as the reference for the
    // escaped name.
    EXPECT_EQ(count, referenceCount("ip proto 6"));
  } else {
    EXPECT_EQ(err.message(), "unknown ip proto 'tcp'");
  }
}

TEST_F(PcapFilterLibpcapTest, SettersOnActiveCaptureFail) {
  EXPECT_EQ(h_->SetSnaplen(100).message(), "(errnum=-4)");
  EXPECT_EQ(h_->SetTimeout(100).message(), "(errnum=-4)");
  EXPECT_EQ(h_->Snaplen, 0);
  EXPECT_EQ(h_->Timeout, 0);
}

// On a dead handle compiling works but attaching is refused, which exercises the attach failure
// with libpcap's own message instead of a planted one.
TEST(PcapLibpcapTest, AttachFailureOnDeadCaptureCarriesLibpcapMessage) {
  fake::DeadLibpcap api;
  auto [h, err] = Pcap::Create("dead", api);
  ASSERT_OK(err);
  auto [count, ferr] = h->Setfilter("tcp");
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ferr.message(), "A filter cannot be set on a pcap_open_dead pcap_t");
  EXPECT_THAT(h->Filters, IsEmpty());
}

}  // namespace
}  // namespace bwpcap
