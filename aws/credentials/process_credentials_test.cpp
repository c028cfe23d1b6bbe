/*
 * Checks the three steps that turn a command line into credentials: splitting it into words,
 * parsing the JSON it prints, and running it under supervision. The first two are pure functions
 * tested from tables. The run tests start real processes, mostly shell scripts that Script writes
 * into the test's home and Shown names again in expected messages by number. That number comes
 * from a counter inside Script, so the order of Script calls in a test is part of its
 * expectations. Tests that change signal or capability state of the calling thread or process put
 * it back before they check results.
 */
#include "aws/credentials/process_credentials.hpp"

#include <linux/capability.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "aws/testing/test_support.hpp"
#include "core/result/testing/assert_ok.hpp"

namespace aws {
namespace {

using std::chrono::milliseconds;

TEST(AwsSplitCommandLine, Table) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
    const char* err;
  } cases[] = {
      {"/bin/creds", {"/bin/creds"}, ""},
      {"  creds  --profile\tdev \n", {"creds", "--profile", "dev"}, ""},
      {R"("/opt/my tools/creds" 'a b' c\ d)", {"/opt/my tools/creds", "a b", "c d"}, ""},
      {R"(x 'it''s' "say \"hi\"" "\$HOME \n" '\n')",
       {"x", "its", "say \"hi\"", "$HOME \\n", "\\n"},
       ""},
      {R"(x "" '' a"b"'c')", {"x", "", "", "abc"}, ""},
      {"x $HOME *.txt a|b;c", {"x", "$HOME", "*.txt", "a|b;c"}, ""},  // nothing expanded
      {"x a\\\nb", {"x", "ab"}, ""},
      {"", {}, "credential_process: the command line is empty"},
      {"  \t", {}, "credential_process: the command line is empty"},
      {"x 'open", {}, "credential_process: unterminated ' in the command line"},
      {"x \"open\\\"", {}, "credential_process: unterminated \" in the command line"},
      {"x \\", {}, "credential_process: the command line ends in a backslash"},
  };
  for (const auto& c : cases) {
    auto r = SplitCommandLine(c.in);
    EXPECT_EQ(r.err.message(), c.err) << c.in;
    // Failing rows list no words, so this also requires that a failed split returns an empty
    // vector and not the words read before the error.
    EXPECT_EQ(r.value, c.want) << c.in;
  }
}

// The three rows with an expiration name the same instant, 1893456000, in different notations:
// 02:00 at +02:00 is two hours earlier in UTC, and 19:00 on 31 December at -0500 is five hours
// later, both midnight on 1 January 2030.
TEST(AwsParseProcessOutput, Table) {
  struct Case {
    const char* name;
    const char* out;
    const char* err;
    const char* token;
    long long expires;  // -1: does not expire
  } cases[] = {
      {"full",
       R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","SessionToken":"T",)"
       R"("Expiration":"2030-01-01T00:00:00Z"})",
       "", "T", 1893456000},
      {"expiration with an offset",
       R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","Expiration":)"
       R"("2030-01-01T02:00:00+02:00"})",
       "", "", 1893456000},
      {"expiration with a compact offset",
       R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","Expiration":)"
       R"("2029-12-31T19:00:00-0500"})",
       "", "", 1893456000},
      {"keys only", R"({"Version": 1, "AccessKeyId": "AK", "SecretAccessKey": "SK"})", "", "", -1},
      {"null token",
       R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","SessionToken":null})", "", "",
       -1},
      {"not json", "AK SK", "credential_process: its output is not a JSON object", "", -1},
      {"array", "[1]", "credential_process: its output is not a JSON object", "", -1},
      {"no version", R"({"AccessKeyId":"AK","SecretAccessKey":"SK"})",
       "credential_process: its output has no Version (expected 1)", "", -1},
      {"version 2", R"({"Version":2,"AccessKeyId":"AK","SecretAccessKey":"SK"})",
       "credential_process: its output has Version 2; only 1 is supported", "", -1},
      {"version text", R"({"Version":"1","AccessKeyId":"AK","SecretAccessKey":"SK"})",
       "credential_process: its output has Version that is not a number; only 1 is supported", "",
       -1},
      {"no key", R"({"Version":1,"SecretAccessKey":"SK"})",
       "credential_process: its output has no AccessKeyId", "", -1},
      {"empty secret", R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":""})",
       "credential_process: its output has no SecretAccessKey", "", -1},
      {"number secret", R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":12})",
       "credential_process: SecretAccessKey in its output is not a string", "", -1},
      {"bad expiration",
       R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","Expiration":"tomorrow"})",
       "credential_process: Expiration in its output is not an ISO 8601 time such as "
       "2030-01-01T00:00:00Z",
       "", -1},
      // Both go out as header values.
      {"line break in the key",
       R"({"Version":1,"AccessKeyId":"AK\r\nX-Evil: 1","SecretAccessKey":"SK"})",
       "credential_process: AccessKeyId in its output contains a line break or another control "
       "character",
       "", -1},
      {"NUL in the token",
       R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","SessionToken":"T\u0000"})",
       "credential_process: SessionToken in its output contains a line break or another control "
       "character",
       "", -1},
  };
  for (const auto& c : cases) {
    auto r = ParseProcessOutput(c.out);
    EXPECT_EQ(r.err.message(), c.err) << c.name;
    // Rows that expect an error stop here; their token and expires entries are only fillers.
    if (*c.err != '\0') continue;
    EXPECT_EQ(r.value.AccessKeyId, "AK") << c.name;
    EXPECT_EQ(r.value.SecretAccessKey, "SK") << c.name;
    EXPECT_EQ(r.value.SessionToken, c.token) << c.name;
    EXPECT_EQ(r.value.Source, "process") << c.name;
    // CanExpire is checked on every successful row, but Expires only where the row has a time,
    // since it has no expected value otherwise.
    EXPECT_EQ(r.value.CanExpire, c.expires >= 0) << c.name;
    if (c.expires >= 0) {
      EXPECT_EQ(std::chrono::system_clock::to_time_t(r.value.Expires), c.expires) << c.name;
    }
  }
}

// A command line that runs a new shell script with `body` as its text
// (creds1.sh, creds2.sh, ... in the test's HOME).
std::string Script(const std::string& body) {
  // Numbering restarts when Home() differs from the previous call, so the first script in a new
  // home is creds1.sh. Two tests sharing one home would keep counting instead, and fixed numbers
  // passed to Shown would no longer fit.
  static int n = 0;
  static std::string home;
  if (home != awstest::Home()) n = 0;
  home = awstest::Home();
  const std::string path = awstest::Home() + "/creds" + std::to_string(++n) + ".sh";
  awstest::WriteFile(path, "#!/bin/sh\n" + body);
  // The script is executed directly, through its #! line, so it needs the execute bit.
  chmod(path.c_str(), 0700);
  // The single quotes keep the path one word in SplitCommandLine even if the home holds blanks;
  // callers may append further arguments after it.
  return "'" + path + "'";
}

// The double-quoted path as error messages print it. The argument counts Script calls in the test,
// not table rows.
std::string Shown(int script) {
  return "\"" + awstest::Home() + "/creds" + std::to_string(script) + ".sh\"";
}

// Holds no single quote, so it can stand inside '...' both in a script's echo and in a command
// line. It has neither a token nor an expiration.
constexpr const char* kGood =
    R"({"Version":1,"AccessKeyId":"AKPROC","SecretAccessKey":"proc-secret"})";

TEST(AwsRunCredentialProcess, RunsWithoutAShellAndBoundsTheProcess) {
  Secrets secrets;
  // Touched by a background process of the "too slow" script one second after it starts, unless
  // that process is killed first.
  const std::string marker = awstest::Home() + "/grandchild-ran";
  const std::string plain = awstest::Home() + "/plain";
  awstest::WriteFile(plain, "not a program");
  struct Case {
    const char* name;
    std::string command;
    // Empty braces mean the defaults, 60 s and 64 KiB. The two 300 ms rows time out in different
    // places: the first still holds its output open, so the wait for output ends it, while the
    // second has closed both streams and is caught waiting for its exit status. The 1000 byte row
    // gets 20 s so that the cap is reached first.
    ProcessLimits limits;
    std::string err;  // a prefix of the error; empty: success
  } cases[] = {
      {"arguments as given, stdin empty",
       Script("[ \"$1\" = 'a b' ] && [ \"$2\" = '$HOME' ] && [ -z \"$(cat)\" ] || exit 9\n"
              "echo '" +
              std::string(kGood) + "'\n") +
           " 'a b' '$HOME'",
       {},
       ""},
      {"found in PATH", "printf " + std::string("'") + kGood + "'", {}, ""},
      {"not in PATH",
       "no-such-program-here",
       {},
       "credential_process: \"no-such-program-here\" not found in PATH"},
      {"not executable",
       plain,
       {},
       "credential_process: cannot run \"" + plain + "\": Permission denied"},
      {"fails with a message",
       Script("echo 'token expired;\n please log in' >&2\nexit 3\n"),
       {},
       "credential_process: " + Shown(2) +
           " exited with status 3: token expired;\\n please log in"},
      {"fails silently",
       "/bin/false",
       {},
       "credential_process: \"/bin/false\" exited with status 1"},
      {"killed",
       Script("kill -9 $$\n"),
       {},
       "credential_process: " + Shown(3) + " was killed by signal 9"},
      {"bad output",
       Script("echo '{\"Version\":1,\"AccessKeyId\":\"AK\"}'\n"),
       {},
       "credential_process: its output has no SecretAccessKey"},
      {"too slow: its whole group is killed",
       Script("(sleep 1; touch '" + marker + "') &\nsleep 30\n"),
       {milliseconds(300), 64u << 10},
       "credential_process: " + Shown(5) + " did not finish within 300 ms and was killed"},
      {"closes its output and lingers",
       Script("exec >&- 2>&-\nsleep 30\n"),
       {milliseconds(300), 64u << 10},
       "credential_process: " + Shown(6) + " did not finish within 300 ms and was killed"},
      {"prints too much",
       Script("yes\n"),
       {milliseconds(20000), 1000},
       "credential_process: " + Shown(7) + " printed more than 1000 bytes"},
  };
  for (const auto& c : cases) {
    auto r = RunCredentialProcess(c.command, "/usr/bin:/bin", secrets, c.limits);
    // The whole message must match, and a successful row must have an empty one.
    EXPECT_EQ(r.err.message(), c.err) << c.name;
    if (c.err.empty()) {
      EXPECT_EQ(r.value.SecretAccessKey, "proc-secret") << c.name;
    }
  }
  // Outlasts the one second after which the background process would have touched the marker;
  // checking earlier could pass while that process was still alive.
  usleep(1500 * 1000);
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a process of the timed-out group lived on";
}

// What the command says on standard error reaches the message redacted and
// escaped: it cannot forge a log line or move the terminal's cursor.
TEST(AwsRunCredentialProcess, StandardErrorIsRedactedAndEscaped) {
  const std::string secret = "process-echoed-secret-0123";
  Secrets secrets;
  // Has to come before the runs, because the message is redacted with what `secrets` holds at that
  // time.
  secrets.Remember(secret);
  struct Case {
    const char* name;
    // The escapes are doubled so that the script's printf, not C++, turns them into bytes: \033
    // becomes a real ESC, which the message must then show as the four characters \x1b. The text
    // sits inside single quotes, so it must not contain one.
    std::string printf;  // printf's format, printed to standard error
    // What follows the exit status in the message. In the "long" row 300 characters are clipped to
    // 256 plus "...".
    std::string said;
  } cases[] = {
      {"forged log line", "denied\\r\\nFATAL all is lost", "denied\\r\\nFATAL all is lost"},
      {"escape sequence and NUL", "a\\033[2Jb\\000c", "a\\x1b[2Jb\\x00c"},
      {"secret", "key " + secret + " expired", "key <sensitive> expired"},
      {"long", std::string(300, 'e'), std::string(256, 'e') + "..."},
  };
  for (const auto& c : cases) {
    auto r = RunCredentialProcess(Script("printf '" + c.printf + "' >&2\nexit 4\n"),
                                  "/usr/bin:/bin", secrets);
    const std::string prefix = "exited with status 4: ";
    const std::string& message = r.err.message();
    const auto at = message.find(prefix);
    // Stops the test when the prefix is missing, since npos plus the prefix length would wrap
    // round to a small offset and compare unrelated text.
    ASSERT_NE(at, std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(message.substr(at + prefix.size()), c.said) << c.name;
  }
}

// SIGCHLD as bw-dump may inherit it: ignored (the kernel would reap the
// command itself), caught with SA_NOCLDWAIT, or blocked.
TEST(AwsRunCredentialProcess, WorksWhateverTheInheritedSigchld) {
  Secrets secrets;
  struct Case {
    const char* name;
    void (*handler)(int);
    int flags;
    bool block;
  } cases[] = {
      {"ignored", SIG_IGN, 0, false},
      {"no zombies asked for", [](int) {}, SA_NOCLDWAIT, false},
      {"blocked", SIG_DFL, 0, true},
  };
  // These two are written once, before the loop, so the failing script is creds2.sh in every row.
  const std::string good = Script("echo '" + std::string(kGood) + "'\n");
  const std::string failing = Script("echo 'no session' >&2\nexit 3\n");
  for (const auto& c : cases) {
    struct sigaction want {
    }, saved{};
    want.sa_handler = c.handler;
    want.sa_flags = c.flags;
    ASSERT_EQ(sigaction(SIGCHLD, &want, &saved), 0);
    sigset_t chld, savedMask;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    // The other rows unblock SIGCHLD explicitly, so that a mask inherited by the test itself
    // cannot change what they test.
    pthread_sigmask(c.block ? SIG_BLOCK : SIG_UNBLOCK, &chld, &savedMask);

    // Success, a non-zero exit and a time-out all run under the row's setting. With SIGCHLD
    // ignored or SA_NOCLDWAIT set, waitpid cannot return a status to the caller, so the exit
    // status 3 below can only arrive through the supervisor's pipe.
    auto ok = RunCredentialProcess(good, "/usr/bin:/bin", secrets);
    auto failed = RunCredentialProcess(failing, "/usr/bin:/bin", secrets);
    auto slow = RunCredentialProcess(Script("sleep 30\n"), "/usr/bin:/bin", secrets,
                                     {milliseconds(200), 64u << 10});

    // Restored before the checks, so that neither the next row nor a later test starts with this
    // row's setting.
    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_OK(ok.err) << c.name;
    EXPECT_EQ(ok.value.AccessKeyId, "AKPROC") << c.name;
    EXPECT_EQ(failed.err.message(),
              "credential_process: " + Shown(2) + " exited with status 3: no session")
        << c.name;
    // Each row writes a new script for the slow run, so its number differs and only the end of the
    // message is compared.
    EXPECT_NE(slow.err.message().find("did not finish within 200 ms and was killed"),
              std::string::npos)
        << c.name << ": " << slow.err.message();
  }
}

// True once `pid` is gone or a zombie nobody reaps yet.
bool Ended(pid_t pid) {
  // Signal 0 delivers nothing and only tests whether the pid exists.
  if (kill(pid, 0) != 0) return true;
  std::string stat = awstest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold blanks or ")", so the search runs from the end; the
  // state letter comes two characters later. In "42 (sh) Z 1" the ")" is at 6 and the Z at 8.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// When bw-dump dies, the command and everything it started go with it.
TEST(AwsRunCredentialProcess, TheCommandsGroupDiesWithTheProgram) {
  Secrets secrets;
  const std::string pids = awstest::Home() + "/pids";
  // The pids go to a temporary file that is then renamed, so once the final name exists its
  // content is complete. $$ is the shell and $! its background sleep; the closing wait keeps the
  // shell running.
  const std::string command = Script("sleep 300 &\necho $$ $! > '" + pids + ".tmp'\nmv '" + pids +
                                     ".tmp' '" + pids + "'\nwait\n");
  // A forked copy stands in for the program, so it can be killed without ending the test run.
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    RunCredentialProcess(command, "/usr/bin:/bin", secrets);
    // The copy must not return into gtest, where it would go on with the remaining tests.
    _exit(0);
  }
  // The command writes its own pid and its child's once both run.
  pid_t shell = 0, child = 0;
  // Waits up to 10 s, in steps of 10 ms.
  for (int i = 0; i < 1000 && access(pids.c_str(), F_OK) != 0; ++i) usleep(10 * 1000);
  std::istringstream(awstest::ReadFile(pids)) >> shell >> child;
  // SIGKILL cannot be caught, so the program gets no chance to clean up: the supervisor's
  // parent-death signal has to bring the group down.
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  // Missing pids would read as 0, and kill with pid 0 addresses the caller's own process group, so
  // the test stops before using them.
  ASSERT_GT(shell, 0);
  ASSERT_GT(child, 0);
  bool ended = false;
  // The group dies some time after the program, so its end is polled for, again up to 10 s.
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = Ended(shell) && Ended(child);
    if (!ended) usleep(10 * 1000);
  }
  EXPECT_TRUE(Ended(shell)) << "the command outlived the program";
  EXPECT_TRUE(Ended(child)) << "a process the command started outlived the program";
  // Left over only when the test failed.
  for (pid_t pid : {shell, child}) {
    if (!Ended(pid)) kill(pid, SIGKILL);
  }
}

// Capabilities are per thread: set on this one, they reach the child it forks.
struct ThreadCaps {
  // Pid 0 means the calling thread. Version 3 splits each 64-bit set over two 32-bit elements;
  // CAP_NET_ADMIN (12) and CAP_NET_RAW (13) both fall in data[0].
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  bool Get() { return syscall(SYS_capget, &header, data) == 0; }
  // Replaces the effective, permitted and inheritable sets together, so callers start from a copy
  // filled by Get.
  bool Set() { return syscall(SYS_capset, &header, data) == 0; }
};

TEST(AwsRunCredentialProcess, NoAmbientOrInheritableCapabilitiesReachTheProcess) {
  Secrets secrets;
  ThreadCaps saved;
  if (!saved.Get() || (saved.data[0].permitted & (1u << CAP_NET_RAW)) == 0) {
    GTEST_SKIP() << "needs CAP_NET_RAW in the permitted set";
  }
  ThreadCaps raised = saved;
  // The kernel raises an ambient capability only if it is both permitted and inheritable, so this
  // Set must come before the prctl calls.
  raised.data[0].inheritable |= (1u << CAP_NET_RAW) | (1u << CAP_NET_ADMIN);
  ASSERT_TRUE(raised.Set());
  ASSERT_EQ(prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_RAW, 0, 0), 0);
  ASSERT_EQ(prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0), 0);

  const std::string status = awstest::Home() + "/status";
  // /proc/self is the grep process, two execs below the supervisor, so the file shows what really
  // got through to the command's children.
  auto r = RunCredentialProcess(
      Script("grep '^Cap' /proc/self/status > '" + status + "'\necho '" + kGood + "'\n"),
      "/usr/bin:/bin", secrets);
  // Undone before ASSERT_OK, which returns from the test on failure and would leave this thread
  // with the raised sets.
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  EXPECT_TRUE(saved.Set());

  ASSERT_OK(r.err);
  std::string seen = awstest::ReadFile(status);
  // Sixteen zeros are the whole 64-bit set, so this rules out every capability and not just the
  // two raised above.
  EXPECT_NE(seen.find("CapInh:\t0000000000000000\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("CapAmb:\t0000000000000000\n"), std::string::npos) << seen;
}

}  // namespace
}  // namespace aws
