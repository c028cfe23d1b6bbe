/*
 * Per-test state is a temporary home and a list of variable maps, which ResetEnvironment renews
 * and CleanEnvironment drops. The path helpers, TestEnv and the process's AWS variables derive
 * from that home, so ResetEnvironment has to run first. FakeServer and VerifyWithBotocore start
 * python3 children through Spawn and exchange files with them in temporary directories of their
 * own: JSON goes in, and a port, a request log or a verdict is read back.
 */
#include "aws/testing/test_support.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "aws/testing/fakes.hpp"
#include "core/nodestructor/nodestructor.hpp"
#include "core/testing/tempdir.hpp"
#include "core/text/text.hpp"

extern char** environ;

namespace awstest {
namespace {

// The environments TestEnv made during the current test.
std::deque<aws::MapEnv>& TestEnvs() {
  // A deque, because appending to it leaves existing elements in place: references TestEnv
  // returned earlier in the test stay valid.
  static nodestructor::NoDestructor<std::deque<aws::MapEnv>> envs;
  return *envs;
}

// The current test's home folder; none between ResetEnvironment and
// CleanEnvironment.
std::unique_ptr<coretest::TempDir>& HomeSlot() {
  static nodestructor::NoDestructor<std::unique_ptr<coretest::TempDir>> home;
  return *home;
}

// Spawns argv with stdin from `in` (or /dev/null) and stdout into `outFd`
// when it is not -1.
pid_t Spawn(const std::vector<std::string>& args, int inFd, int outFd) {
  std::vector<char*> argv;
  // The pointers borrow from args, which outlives the spawn call; posix_spawnp wants non-const
  // char pointers.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (inFd >= 0) {
    // The duplicate on descriptor 0 does not inherit close-on-exec, so callers can open their
    // files with O_CLOEXEC and the child still gets them.
    posix_spawn_file_actions_adddup2(&fa, inFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number itself, so the message is built from rc and not from
  // errno.
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawnp " << args[0] << ": " << std::strerror(rc);
    return -1;
  }
  return pid;
}

}  // namespace

bool EnterPrivateNetwork() {
  // unshare moves only the calling thread, and threads started later inherit its namespace, so
  // this must run before other threads exist.
  if (unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "note: no private network namespace (%s); the tests use 127.0.0.1 only\n",
                 std::strerror(errno));
    return false;
  }
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // Loopback starts out down in a new namespace. The current flags are read first so that adding
  // IFF_UP keeps the others.
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  if (!ok) std::fprintf(stderr, "note: cannot bring up loopback: %s\n", std::strerror(errno));
  return ok;
}

void ResetEnvironment() {
  CleanEnvironment();
  // Names are gathered first and unset afterwards, because unsetenv changes the environ array this
  // loop walks.
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    std::string name(kv.substr(0, kv.find('=')));
    // The AWS_ prefix must match exactly, while "proxy" matches anywhere in either case, so both
    // HTTPS_PROXY and no_proxy go.
    if (name.rfind("AWS_", 0) == 0 || text::Lower(name).find("proxy") != std::string::npos) {
      names.push_back(name);
    }
  }
  for (const auto& n : names) unsetenv(n.c_str());
  // The home must exist before the setenv calls below, which build their values from it.
  HomeSlot() = std::make_unique<coretest::TempDir>("bw-aws-test");
  setenv("HOME", Home().c_str(), 1);
  setenv("AWS_CONFIG_FILE", ConfigPath().c_str(), 1);
  setenv("AWS_SHARED_CREDENTIALS_FILE", CredentialsPath().c_str(), 1);
  setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
}

void CleanEnvironment() {
  // Ends the life of the home and of every map TestEnv handed out, so references to those must not
  // be used past this point.
  HomeSlot().reset();
  TestEnvs().clear();
}

const std::string& Home() {
  static const nodestructor::NoDestructor<std::string> none;
  return HomeSlot() ? HomeSlot()->path() : *none;
}
std::string ConfigPath() { return Home() + "/aws-config"; }
std::string CredentialsPath() { return Home() + "/aws-credentials"; }

const aws::Env& TestEnv(std::map<std::string, std::string> extra) {
  std::map<std::string, std::string> vars = {
      {"HOME", Home()},
      {"AWS_CONFIG_FILE", ConfigPath()},
      {"AWS_SHARED_CREDENTIALS_FILE", CredentialsPath()},
      {"AWS_EC2_METADATA_DISABLED", "true"},
  };
  // Applied last, so a test can override a baseline value such as HOME as well as add new ones.
  for (auto& [k, v] : extra) vars[k] = v;
  return TestEnvs().emplace_back(std::move(vars));
}

aws::Seams TestSeams(const aws::Env& env, clocks::Clock& clock) {
  static nodestructor::NoDestructor<aws::fake::FixedJitter> half(0.5);
  return aws::Seams{env, clock, *half, aws::RealHttpTransports()};
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) ADD_FAILURE() << "cannot write " << path;
}

// A file that cannot be opened reads as an empty string; FakeServer's constructor relies on this
// while it waits for the port file.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<nlohmann::json> ReadJsonLines(const std::string& path) {
  std::vector<nlohmann::json> out;
  std::ifstream f(path);
  for (std::string line; std::getline(f, line);) {
    // Blank lines are skipped, but a malformed one makes parse throw. A missing file gives an
    // empty list.
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

FakeServer::FakeServer(const std::string& script, const nlohmann::json& config,
                       std::vector<std::string> extraArgs) {
  if (dir_.empty()) return;
  WriteFile(dir_ + "/config.json", config.dump());
  std::vector<std::string> args = {"python3",      std::string(BW_AWS_TESTING_DIR) + "/" + script,
                                   dir_ + "/port", dir_ + "/config.json",
                                   "--log",        dir_ + "/requests.jsonl"};
  for (auto& a : extraArgs) {
    // The flag is still passed on to the script; noting it here only makes url() say https.
    if (a == "--tls") tls_ = true;
    args.push_back(std::move(a));
  }
  pid_ = Spawn(args, -1, -1);
  if (pid_ < 0) return;
  // Waits up to 20 seconds for the script to write its port, looking every 20 ms. On each path
  // that gives up, port_ stays 0 and ok() is false.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string port = ReadFile(dir_ + "/port");
    if (!port.empty()) {
      port_ = std::atoi(port.c_str());
      return;
    }
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has exited. The
    // child is then reaped, so pid_ is cleared to keep the destructor from signalling a number the
    // system may reuse.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ADD_FAILURE() << script << " exited before listening";
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << script << " did not start listening";
}

// Waits for the child to exit before the members are destroyed, so its temporary directory is
// still there while it shuts down. A server that timed out at startup is stopped here too.
FakeServer::~FakeServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string FakeServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<nlohmann::json> FakeServer::requests() const {
  return ReadJsonLines(dir_ + "/requests.jsonl");
}

nlohmann::json Route(const char* method, const char* path, std::vector<nlohmann::json> responses,
                     nlohmann::json require) {
  // A braced list whose items are all pairs starting with a string becomes a JSON object.
  return {{"method", method},
          {"path", path},
          {"responses", nlohmann::json(std::move(responses))},
          {"require_headers", std::move(require)}};
}

aws::Url TestUrl(const std::string& text) {
  // Text ending in "/p?a=1" is parsed up to "/p" and gets the query "a=1". Without a mark, substr
  // takes the whole text.
  const auto mark = text.find('?');
  auto url = aws::ParseUrl(text.substr(0, mark), "the test's URL");
  if (url.err) ADD_FAILURE() << url.err.message();
  if (mark != std::string::npos) url.value.query = text.substr(mark + 1);
  return url.value;
}

std::string VerifyWithBotocore(const aws::HttpRequest& req, const std::string& accessKey,
                               const std::string& secretKey, const std::string& token,
                               const std::string& region, const std::string& service,
                               const std::vector<std::string>& required) {
  nlohmann::json in = {{"method", req.method}, {"url", req.url.String()}, {"headers", req.headers},
                       {"body", req.body},     {"access_key", accessKey}, {"secret_key", secretKey},
                       {"region", region},     {"service", service},      {"required", required}};
  // An absent token is sent as null, distinct from a string.
  in["token"] = token.empty() ? nlohmann::json(nullptr) : nlohmann::json(token);
  coretest::TempDir tmp("bw-aws-verify");
  const std::string& dir = tmp.path();
  WriteFile(dir + "/in.json", in.dump());
  // Files rather than pipes carry both directions, so the child cannot block on a full pipe while
  // the parent waits for it.
  int inFd = open((dir + "/in.json").c_str(), O_RDONLY | O_CLOEXEC);
  int outFd = open((dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = Spawn({"python3", std::string(BW_AWS_TESTING_DIR) + "/verify_sigv4.py"}, inFd, outFd);
  close(inFd);
  close(outFd);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  // Read only after the child has exited, so the output is complete. Trailing newlines are dropped
  // so that callers can compare with "ok"; a failed spawn leaves the file empty and yields the
  // fallback message.
  std::string out = ReadFile(dir + "/out.txt");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out.empty() ? "verify_sigv4.py printed nothing" : out;
}

}  // namespace awstest
