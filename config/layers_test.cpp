/*
 * Tests the layers below the command line: environment entries turned into options, JSON members
 * and files applied to options not yet set, and which layer wins in a full Parse. Some tests reach
 * a single step through ConfigTestPeer; others run Parse against a fake process that supplies the
 * environment and records output, exits and file reads. The files, pipes and devices are real. An
 * option once set is skipped by later files, so tests that loop over configurations build a new
 * Config for each case.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/testing/test_support.hpp"
#include "core/result/testing/assert_ok.hpp"
#include "core/testing/tempdir.hpp"

namespace config {
namespace {

using coretest::TempDir;
using fake::FakeParameterStore;
using fake::FakeProcess;
using fake::ProgramOptions;

// `process` and `store` stand before `cfg` because members are built in declared order and cfg is
// given both. cfg sees later changes to `process`, which is why a test can fill in `env` after
// construction and before Parse.
class LayersTest : public ::testing::Test {
 protected:
  LayersTest() { fake::setUpProgram(cfg, opts); }

  FakeProcess process;
  TempDir dir;
  FakeParameterStore store;
  Config cfg{process, store};
  ProgramOptions opts;
};

// An entry is cut at the first "=" after the prefix, so `DEMO_A==b=c` keeps `=b=c` as its value,
// and `DEMO_=v` gives an empty name. DEMOX lacks the underscore that belongs to the prefix, and
// DEMO_NOVALUE has no "=", so both are dropped.
TEST_F(LayersTest, NormalizeDerivesOptionNamesFromPrefixedVariables) {
  const std::vector<std::string> env = {
      "DEMO_CONFIG_FILE=/etc/a.json",
      "DEMO_PARAMETER_STORE_PREFIX=/p",
      "DEMO_HELP_JSON=1",
      "DEMO_I=eth0",
      "DEMO_i=eth1",  // same derived name: the later entry wins
      "demo_f=tcp",   // prefix is case-sensitive
      "DEMOX=1",
      "DEMO_NOVALUE",
      "DEMO_A==b=c",
      "DEMO_E=",
      "DEMO_=v",
      "PATH=/bin",
  };
  EXPECT_EQ(ConfigTestPeer::Normalize(cfg, env), (Values{{"config-file", "/etc/a.json"},
                                                         {"parameter-store-prefix", "/p"},
                                                         {"help-json", "1"},
                                                         {"i", "eth1"},
                                                         {"a", "=b=c"},
                                                         {"e", ""},
                                                         {"", "v"}}));
  // With no prefix text a leading underscore is still required: `I=y` is dropped, and `__A_B`
  // loses one underscore and turns the other two into dashes.
  cfg.EnvPrefix = "";
  EXPECT_EQ(ConfigTestPeer::Normalize(cfg, {"_I=x", "I=y", "__A_B=z"}),
            (Values{{"i", "x"}, {"-a-b", "z"}}));
}

TEST_F(LayersTest, EnvironmentSetsOptionsBelowTheCommandLine) {
  process.env = {"DEMO_I=eth9", "DEMO_F=udp",     "DEMO_B=4",    "DEMO_S=abc",
                 "DEMO_W=",     "DEMO_UNKNOWN=1", "DEMO_Q=maybe"};
  // A starting value that differs from the empty string, so the check of `w` below shows that
  // `DEMO_W=` really is applied.
  opts.w = "x";
  // DEMO_S and DEMO_Q hold values their options refuse, yet Parse succeeds: a bad environment
  // value is no error, unlike a bad member of a file.
  ASSERT_FALSE(cfg.Parse({"-f", "tcp"}));
  EXPECT_EQ(opts.i, "eth9");
  EXPECT_EQ(opts.f, "tcp");
  EXPECT_EQ(opts.B, 2u);  // DEMO_B names "b", which no option has
  EXPECT_EQ(opts.s, 0u);  // rejected value ignored, yet stored
  EXPECT_EQ(opts.w, "");
  EXPECT_FALSE(opts.q);
  EXPECT_EQ(cfg.sources, (std::map<std::string, std::string>{
                             {"f", "args"}, {"i", "environ"}, {"w", "environ"}}));
  // Not counted as set, so a configuration file may still give `s` a value.
  EXPECT_FALSE(cfg.flagWasSet("s"));
}

TEST_F(LayersTest, JsonMembersApplyToOptionsNotYetSet) {
  ASSERT_FALSE(cfg.Parse({"-i", "eth0"}));
  EXPECT_FALSE(ConfigTestPeer::readJsonBuffer(
      cfg,
      R"({"i":"eth1","f":"port 80","s":65552.0,"B":"0x10","nope":[1,{"a":2}],"q":false,"w":null})"));
  EXPECT_EQ(opts.i, "eth0");
  EXPECT_EQ(opts.f, "port 80");
  // The decoder writes 65552.0 as "65552", so an integer option accepts it.
  EXPECT_EQ(opts.s, 65552u);
  EXPECT_EQ(opts.B, 16u);
  EXPECT_FALSE(opts.q);
  EXPECT_EQ(opts.w, "<nil>");
  EXPECT_EQ(cfg.sources.at("f"), "cfgfile");
  EXPECT_EQ(cfg.sources.at("i"), "args");
}

// Numbers reach the option as decoded text. 1000000 becomes "1e+06", which the integer option `s`
// can't parse, while 65552 stays plain and the string "1000000" is passed unchanged. Errors of the
// decoder come before any option is touched.
TEST_F(LayersTest, JsonMemberErrorsAreTheOptionsOwn) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"s":1000000})", "parse error"},
      {R"({"s":1e30})", "parse error"},
      {R"({"s":"99999999999999999999"})", "value out of range"},
      {R"({"q":1})", ""},
      {R"({"q":"yes"})", "parse error"},
      {R"({"s":"1000000"})", ""},
      {R"({"s":65552})", ""},
      {R"({"unknown":{"deep":[1]}})", ""},
      {"null", ""},
      {"", "unexpected end of JSON input"},
      {"[]", "json: cannot unmarshal array into object"},
      {"{} {}", "invalid character '{' after top-level value"},
  };
  // A new Config per case matters: once one case has set `s`, a later `s` would be skipped and its
  // error never seen.
  for (const auto& [json, message] : cases) {
    FakeProcess p;
    Config c(p, store);
    ProgramOptions o;
    fake::setUpProgram(c, o);
    EXPECT_EQ(ConfigTestPeer::readJsonBuffer(c, json).message(), message) << json;
  }
  // Members before the rejected one stay applied.
  EXPECT_EQ(ConfigTestPeer::readJsonBuffer(cfg, R"({"B":"5","i":"eth3","s":"bad"})").message(),
            "parse error");
  // Members are applied in byte order of their names, not file order: "B", then "i", then "s",
  // where the loop stops.
  EXPECT_EQ(opts.B, 5u);
  EXPECT_EQ(opts.i, "eth3");
}

TEST_F(LayersTest, FilesThatCannotBeOpenedOrRead) {
  const std::string missing = dir.Path("missing.json");
  EXPECT_FALSE(ConfigTestPeer::readFile(cfg, missing));  // "config-file" not set
  EXPECT_FALSE(
      ConfigTestPeer::readFile(cfg, dir.Path("")));  // a directory opens, but reading fails
  // From here "config-file" counts as set, and the same missing path turns from skipped into an
  // error. The first check above must therefore come before this line.
  ASSERT_FALSE(cfg.optionSet->Set("config-file", missing));
  EXPECT_EQ(ConfigTestPeer::readFile(cfg, missing).message(),
            "open " + missing + ": no such file or directory");
  EXPECT_EQ(ConfigTestPeer::readFile(cfg, "").message(), "open : no such file or directory");
  EXPECT_EQ(ConfigTestPeer::readFile(cfg, dir.Write("empty.json", "")).message(),
            "unexpected end of JSON input");
  EXPECT_FALSE(ConfigTestPeer::readFile(cfg, dir.Write("null.json", "null")));
  const std::string notDir = dir.Write("plain", "{}") + "/x.json";
  EXPECT_EQ(ConfigTestPeer::readFile(cfg, notDir).message(),
            "open " + notDir + ": not a directory");
}

TEST_F(LayersTest, PrecedenceAcrossCommandLineEnvironmentAndFiles) {
  const std::string a = dir.Write("a.json", R"({"i":"file-a","f":"file-a","s":1500,"w":"file-a"})");
  const std::string b =
      dir.Write("b.json", R"({"i":"file-b","f":"file-b","B":8,"w":"file-b","q":false})");
  process.env = {"DEMO_F=env", "DEMO_W=env"};
  // In a list the earlier file wins, because what it sets is skipped by the later one: both give
  // `i`, and a.json's stays. b.json still fills in `B` and `q`, which a.json lacks.
  ASSERT_FALSE(cfg.Parse({"-config-file", a + "," + b, "-w", "args"}));
  EXPECT_EQ(opts.w, "args");
  EXPECT_EQ(opts.f, "env");
  EXPECT_EQ(opts.i, "file-a");
  EXPECT_EQ(opts.s, 1500u);
  EXPECT_EQ(opts.B, 8u);
  EXPECT_FALSE(opts.q);
  EXPECT_EQ(cfg.sources, (std::map<std::string, std::string>{{"B", "cfgfile"},
                                                             {"config-file", "args"},
                                                             {"f", "environ"},
                                                             {"i", "cfgfile"},
                                                             {"q", "cfgfile"},
                                                             {"s", "cfgfile"},
                                                             {"w", "args"}}));
}

TEST_F(LayersTest, FileListFromEnvironmentAndPresetList) {
  const std::string a = dir.Write("a.json", R"({"i":"from-a","config-file":"/elsewhere"})");
  process.env = {"DEMO_CONFIG_FILE=" + a};
  ASSERT_FALSE(cfg.Parse(std::vector<std::string>{}));
  EXPECT_EQ(opts.i, "from-a");
  EXPECT_EQ(cfg.ConfigFile, a);  // already set: the file's member is skipped
  // The empty items are opened and, "config-file" being set, fail.
  const std::string b = dir.Write("b.json", R"({"i":"from-b","f":"from-b"})");
  FakeProcess p;
  // The trailing comma makes a second, empty item. b.json comes first and is applied, so `f` keeps
  // its value even though Parse then fails on the empty path.
  p.env = {"DEMO_CONFIG_FILE=" + b + ",", "DEMO_I=env"};
  Config c(p, store);
  ProgramOptions o;
  fake::setUpProgram(c, o);
  EXPECT_EQ(c.Parse(std::vector<std::string>{}).message(), "open : no such file or directory");
  EXPECT_EQ(o.i, "env");
  EXPECT_EQ(o.f, "from-b");

  // A preset list is read, and a missing file in it is no error.
  FakeProcess p2;
  Config preset(p2, store);
  ProgramOptions po;
  // Assigned directly and not through the option, so "config-file" does not count as set. That is
  // why the missing file is passed over and why a.json's own "config-file" member can replace the
  // value later.
  preset.ConfigFile = dir.Path("missing.json") + "," + a;
  fake::setUpProgram(preset, po);
  ASSERT_FALSE(preset.Parse(std::vector<std::string>{}));
  EXPECT_EQ(po.i, "from-a");
  EXPECT_EQ(preset.ConfigFile, "/elsewhere");  // set by the file, list read unchanged
}

TEST_F(LayersTest, VersionFromEnvironmentOrFile) {
  const std::string on = dir.Write("on.json", R"({"version":true})");
  const std::string off = dir.Write("off.json", R"({"version":false})");
  const std::string bad = dir.Write("bad.json", "{");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
    std::string error;
  };
  const std::string version = "demo version 0.9.7\n";
  // Files are read even when -version is given: a broken one fails with no version printed, while
  // a missing one does not stop it. A file's false also silences DEMO_VERSION=1, although for an
  // option such as `f` the environment beats files.
  const Case cases[] = {
      {"file turns it on", {"-config-file", on}, {}, version, ""},
      {"environment file list turns it on", {}, {"DEMO_CONFIG_FILE=" + on}, version, ""},
      {"environment on, file off", {"-config-file", off}, {"DEMO_VERSION=1"}, "", ""},
      {"command line off wins", {"-version=0", "-config-file", on}, {"DEMO_VERSION=1"}, "", ""},
      {"broken file still fails",
       {"-version", "-config-file", bad},
       {},
       "",
       "unexpected end of JSON input"},
      {"missing file on command line",
       {"-version", "-config-file", dir.Path("none.json")},
       {},
       version,
       ""},
  };
  for (const auto& c : cases) {
    FakeProcess p;
    p.env = c.env;
    Config cf(p, store);
    ProgramOptions o;
    fake::setUpProgram(cf, o);
    EXPECT_EQ(cf.Parse(c.args).message(), c.error) << c.name;
    EXPECT_EQ(p.out, c.out) << c.name;
  }
}

TEST_F(LayersTest, CommandLineFileListReplacesTheEnvironmentsInBothPasses) {
  // The environment's list is never read when the command line gives one:
  // its values do not leak in, and its errors do not count.
  const std::string cmd = dir.Write("cmd.json", R"({"i":"from-cmd"})");
  const std::string env = dir.Write("env.json", R"({"i":"from-env","f":"from-env","s":7})");
  process.env = {"DEMO_CONFIG_FILE=" + env};
  ASSERT_FALSE(cfg.Parse({"-config-file", cmd}));
  EXPECT_EQ(opts.i, "from-cmd");
  EXPECT_EQ(opts.f, "");
  // Still the starting value; env.json's 7 would show here had the environment's list been read.
  EXPECT_EQ(opts.s, 65552u);
  EXPECT_EQ(cfg.ConfigFile, cmd);

  FakeProcess p;
  p.env = {"DEMO_CONFIG_FILE=" + dir.Write("broken.json", "[")};
  Config c(p, store);
  ProgramOptions o;
  fake::setUpProgram(c, o);
  EXPECT_FALSE(c.Parse({"-config-file", cmd}));
  EXPECT_EQ(o.i, "from-cmd");
}

TEST_F(LayersTest, HelpShowsFinalValuesFromEveryLayer) {
  const std::string a = dir.Write("a.json", R"({"s":1500,"f":"port 53"})");
  process.env = {"DEMO_I=eth7", "DEMO_F=ignored-by-file?"};
  // The help text is written after the layers are applied, so it shows 1500 from the file for `s`.
  // `f` is given by both, and the environment's text wins over "port 53".
  ASSERT_FALSE(cfg.Parse({"-h", "-config-file", a}));
  EXPECT_NE(process.out.find("  -i                           \"eth7\"\n"), std::string::npos);
  EXPECT_NE(process.out.find("  -f                           \"ignored-by-file?\"\n"),
            std::string::npos);
  EXPECT_NE(process.out.find("  -s                           \"1500\"\n"), std::string::npos);
  EXPECT_EQ(process.exits, std::vector<int>{0});
}

TEST_F(LayersTest, MalformedHugeAndDeepFilesFailWithTheReadersError) {
  // The third content is built with its length because a plain literal would end at its leading
  // zero byte and give an empty file.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(1 << 20, '['), "exceeded max depth of 10000 nested arrays and objects"},
      {"{\"i\":\"" + std::string(4 << 20, 'x') + "\"", "unexpected end of JSON input"},
      {std::string("\x00\x01\xff", 3), "invalid character '\\x00' looking for beginning of value"},
  };
  for (const auto& [content, message] : cases) {
    FakeProcess p;
    Config c(p, store);
    ProgramOptions o;
    fake::setUpProgram(c, o);
    EXPECT_EQ(c.Parse({"-config-file", dir.Write("f.json", content)}).message(), message);
  }
  const std::string big = dir.Write("big.json", "{\"f\":\"" + std::string(8 << 20, 'y') + "\"}");
  ASSERT_FALSE(cfg.Parse({"-config-file", big}));
  EXPECT_EQ(opts.f.size(), 8u << 20);
}

TEST_F(LayersTest, ReadingStopsOneByteAfterTheLimit) {
  constexpr std::size_t kLimit = 1000;
  // The JSON around it takes 6 characters before and 2 after: 6 + 992 + 2 = 1000.
  const std::string fits = std::string(kLimit - 8, 'x');  // with the JSON around it: kLimit bytes
  const std::string fifo = dir.Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    std::string pipeContent;  // written into `path` (a FIFO) by another thread
    bool readOk;
    bool tooLarge;
    std::string data;
  } cases[] = {
      {"file at the limit", dir.Write("at.json", std::string(kLimit, 'a')), "", true, false,
       std::string(kLimit, 'a')},
      {"file one byte over", dir.Write("over.json", std::string(kLimit + 1, 'a')), "", false, true,
       ""},
      {"empty file", dir.Write("empty.json", ""), "", true, false, ""},
      {"endless device", "/dev/zero", "", false, true, ""},
      {"random device", "/dev/urandom", "", false, true, ""},
      {"pipe within the limit", fifo, "{\"i\":\"" + fits + "\"}", true, false,
       "{\"i\":\"" + fits + "\"}"},
      {"pipe over the limit", fifo, std::string(kLimit + 10, 'p'), false, true, ""},
      {"directory", dir.Path(""), "", false, false, ""},
  };
  for (const auto& c : cases) {
    std::thread writer;
    // Opening a FIFO for writing waits until someone opens it for reading, so the writer needs its
    // own thread while this one reads.
    if (!c.pipeContent.empty()) {
      writer = std::thread([&] {
        int fd = ::open(c.path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        // Fits in the pipe's buffer: the write is done before the reader
        // stops, so it never meets a closed pipe.
        (void)!::write(fd, c.pipeContent.data(), c.pipeContent.size());
        ::close(fd);
      });
    }
    FileContent got = ReadFileBounded(c.path, kLimit);
    if (writer.joinable()) writer.join();
    // No row expects an open error, not even the directory: it opens and then fails to read, which
    // only `readOk` shows.
    EXPECT_OK(got.openErr) << c.name;
    EXPECT_EQ(got.readOk, c.readOk) << c.name;
    EXPECT_EQ(got.tooLarge, c.tooLarge) << c.name;
    EXPECT_EQ(got.data, c.data) << c.name;
    // One byte past the limit is enough to tell too much from an exact fit, so the buffer need
    // never hold more, even for an endless device.
    EXPECT_LE(got.data.capacity(), kLimit + 1) << c.name;
  }
  EXPECT_EQ(ReadFileBounded(dir.Path("none"), kLimit).openErr.message(),
            "open " + dir.Path("none") + ": no such file or directory");
}

TEST_F(LayersTest, EndlessAndHugeFilesAreOneErrorNamingTheFileAndTheLimit) {
  // 100 MiB, sparse: over the limit by its size alone.
  const std::string huge = dir.Path("huge.json");
  {
    int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{100} << 20), 0);
    ::close(fd);
  }
  EXPECT_TRUE(RealPlatform().readFile("/dev/zero").tooLarge);
  for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/urandom"), huge}) {
    // -version must not get past the size check: both forms fail with the same text, and no
    // version is printed.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-config-file", path},
          std::vector<std::string>{"-version", "-config-file", path}}) {
      FakeProcess p;
      Config c(p, store);
      ProgramOptions o;
      fake::setUpProgram(c, o);
      EXPECT_EQ(c.Parse(args).message(),
                "read " + path + ": a configuration file may hold at most 67108864 bytes (64 MiB)")
          << path;
      EXPECT_EQ(p.out, "") << path;
    }
  }
}

TEST_F(LayersTest, EachFileIsReadOncePerParse) {
  // A pipe gives its content once: the main pass must use what the trial
  // pass read (a second read would get nothing, or wait for a writer).
  const std::string fifo = dir.Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string json = R"({"i":"from-pipe","s":1500})";
    (void)!::write(fd, json.data(), json.size());
    ::close(fd);
    // Any later reader gets an empty pipe at once instead of waiting.
    while (!stop) {
      // Without a reader a non-blocking open for writing fails at once, so the loop keeps
      // returning to `stop`. With one it succeeds, and the close gives that reader end of file.
      int again = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (again >= 0) ::close(again);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto err = cfg.Parse({"-config-file", fifo});
  // Must precede the join, or the writer would loop forever. The checks come after the join so
  // that the thread has ended whatever they find.
  stop = true;
  writer.join();
  EXPECT_OK(err);
  EXPECT_EQ(opts.i, "from-pipe");
  EXPECT_EQ(opts.s, 1500u);

  // The same path twice in the list, and in both passes: one read.
  process.reads.clear();
  const std::string a = dir.Write("a.json", R"({"f":"port 53"})");
  Config c(process, store);
  ProgramOptions o;
  fake::setUpProgram(c, o);
  // Two items in two passes would make four reads if nothing were kept.
  EXPECT_FALSE(c.Parse({"-config-file", a + "," + a}));
  EXPECT_EQ(o.f, "port 53");
  EXPECT_EQ(process.reads, (std::map<std::string, int>{{a, 1}}));
}

}  // namespace
}  // namespace config
