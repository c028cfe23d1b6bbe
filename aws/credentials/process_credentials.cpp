/*
 * Runs the command of a credential_process setting and turns what it prints into Credentials.
 * RunCredentialProcess splits the command into words, looks up the program, has RunSupervised run
 * it, and reads the output only after a normal exit with status 0. A failure at any step ends the
 * run with an error that starts with "credential_process: ". SplitCommandLine handles the quoting
 * itself and expands nothing, so $HOME stays as written.
 */
#include "aws/credentials/process_credentials.hpp"

#include <sys/wait.h>

#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "aws/credentials/credentials.hpp"
#include "aws/credentials/process_supervisor.hpp"
#include "aws/transport/http.hpp"

namespace aws {
namespace {

constexpr std::size_t kQuotedStderrBytes = 256;

result::Error Fail(std::string_view what) {
  return result::Error::New(fmt::format("credential_process: {}", what));
}

// The program's name for messages: the user's own text, only kept short.
std::string Shown(std::string_view program) {
  // A name of exactly 128 bytes is shown whole; from 129 on it is cut and marked with dots.
  if (program.size() > 128) return fmt::format("\"{}...\"", program.substr(0, 128));
  return fmt::format("\"{}\"", program);
}

std::string TrimBlanks(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.back()) != nullptr) s.remove_suffix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.front()) != nullptr) s.remove_prefix(1);
  return std::string(s);
}

}  // namespace

result::Result<std::vector<std::string>> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word.empty() so that '' or "" still yields an empty argument.
  bool inWord = false;
  auto fail = [](std::string_view why) {
    return result::Result<std::vector<std::string>>{{}, Fail(why)};
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(std::move(word));
      // Needed after the push as well: a moved-from string has no specified content.
      word.clear();
      inWord = false;
      continue;
    }
    if (c == '\\') {
      if (i + 1 == line.size()) return fail("the command line ends in a backslash");
      ++i;
      if (line[i] == '\n') continue;  // a continued line
      word += line[i];
      inWord = true;
      continue;
    }
    inWord = true;
    // Backslashes mean nothing inside single quotes, so the text is copied whole up to the next
    // quote.
    if (c == '\'') {
      auto end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return fail("unterminated ' in the command line");
      word.append(line.substr(i + 1, end - i - 1));
      i = end;
      continue;
    }
    if (c == '"') {
      bool closed = false;
      for (++i; i < line.size(); ++i) {
        if (line[i] == '"') {
          closed = true;
          break;
        }
        // Inside double quotes a backslash escapes only these five characters and stays in the
        // word before any other: "\d" gives \d. An escaped newline is dropped.
        if (line[i] == '\\' && i + 1 < line.size() &&
            std::strchr("\\\"$`\n", line[i + 1]) != nullptr) {
          ++i;
          if (line[i] != '\n') word += line[i];
          continue;
        }
        word += line[i];
      }
      if (!closed) return fail("unterminated \" in the command line");
      continue;
    }
    word += c;
  }
  if (inWord) words.push_back(std::move(word));
  // Callers rely on this: after success words[0] exists.
  if (words.empty()) return fail("the command line is empty");
  return {std::move(words), {}};
}

result::Result<Credentials> ParseProcessOutput(std::string_view out) {
  auto bad = [](std::string_view why) { return result::Result<Credentials>{{}, Fail(why)}; };
  // The output holds secrets: nothing of it is quoted, but for the version.
  auto doc = nlohmann::json::parse(out, nullptr, false);
  // The parser is called with exceptions off and marks bad input as discarded instead of throwing.
  if (doc.is_discarded() || !doc.is_object()) return bad("its output is not a JSON object");
  auto version = doc.find("Version");
  if (version == doc.end()) return bad("its output has no Version (expected 1)");
  if (!version->is_number_integer() || version->get<long long>() != 1) {
    std::string shown = version->is_number_integer() ? std::to_string(version->get<long long>())
                                                     : std::string("that is not a number");
    return bad(fmt::format("its output has Version {}; only 1 is supported", shown));
  }
  // False means only a wrong type. A missing or null field leaves the value unset, and the code
  // below decides whether it was required.
  auto text = [&](const char* key, std::optional<std::string>* value) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    *value = it->get<std::string>();
    return true;
  };
  std::optional<std::string> ak, sk, token, expiration;
  for (auto [key, value] :
       {std::pair{"AccessKeyId", &ak}, std::pair{"SecretAccessKey", &sk},
        std::pair{"SessionToken", &token}, std::pair{"Expiration", &expiration}}) {
    if (!text(key, value)) return bad(fmt::format("{} in its output is not a string", key));
  }
  if (!ak || ak->empty()) return bad("its output has no AccessKeyId");
  if (!sk || sk->empty()) return bad("its output has no SecretAccessKey");
  Credentials c;
  c.AccessKeyId = *ak;
  c.SecretAccessKey = *sk;
  c.SessionToken = token.value_or("");
  if (expiration) {
    auto t = ParseIsoTime(*expiration);
    if (!t) {
      return bad("Expiration in its output is not an ISO 8601 time such as 2030-01-01T00:00:00Z");
    }
    // Without this flag CredentialsCache::Get would return the cached credentials without looking
    // at Expires.
    c.CanExpire = true;
    c.Expires = *t;
  }
  c.Source = "process";
  // These errors do not pass through Fail, so the prefix is added by Wrap.
  if (auto err =
          CheckCredentialHeaders(c, "AccessKeyId in its output", "SessionToken in its output"))
    return {{}, err.Wrap("credential_process: ")};
  return {std::move(c), {}};
}

result::Result<Credentials> RunCredentialProcess(const std::string& command,
                                                 const std::string& path, const Secrets& secrets,
                                                 const ProcessLimits& limits) {
  auto words = SplitCommandLine(command);
  if (words.err) return {{}, words.err};
  const std::string shown = Shown(words.value[0]);
  auto file = FindProgram(words.value[0], path);
  if (!file) return {{}, Fail(fmt::format("{} not found in PATH", shown))};
  auto done = RunSupervised(*file, words.value, shown, limits);
  if (done.err) return {{}, done.err.Wrap("credential_process: ")};
  const int status = done.value.status;

  // This comes first because WEXITSTATUS has a meaning only for a process that exited normally.
  if (WIFSIGNALED(status)) {
    return {{}, Fail(fmt::format("{} was killed by signal {}", shown, WTERMSIG(status)))};
  }
  if (WEXITSTATUS(status) != 0) {
    // Trimmed first, so that an error output of nothing but blanks counts as empty and the message
    // ends after the status, without a colon.
    std::string said = TrimBlanks(done.value.err);
    return {{},
            Fail(fmt::format("{} exited with status {}{}{}", shown, WEXITSTATUS(status),
                             said.empty() ? "" : ": ",
                             ClipServerText(secrets, said, kQuotedStderrBytes)))};
  }
  return ParseProcessOutput(done.value.out);
}

}  // namespace aws
