// Constant text patterns: a compiled POSIX extended regular expression that
// also accepts the Perl class \d.
#pragma once

#include <regex.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pattern {

// Owns one compiled pattern and frees it exactly once. Move-only; an empty
// (default-made or moved-from) Pattern matches nothing.
class Pattern {
 public:
  Pattern() = default;

  // Compiles `text` as a POSIX extended regular expression after rewriting
  // each \d as [0-9]. Aborts the process when it does not compile: the
  // patterns are constants, so a failure is a fault of the program.
  static Pattern MustCompile(std::string_view text);

  // Searches `text` anywhere, like an unanchored find. On a match fills
  // `groups` (when given) with the whole match and then each group, a group
  // that took no part being empty. A NUL byte does not end `text`, but `.`
  // matches any byte except NUL (a newline included).
  bool Match(std::string_view text, std::vector<std::string>* groups = nullptr) const;

  // Number of groups, the whole match not counted; 0 for an empty Pattern.
  std::size_t Groups() const;

  // `text` with \d rewritten as [0-9], as given to regcomp.
  static std::string ToExtended(std::string_view text);

 private:
  struct Free {
    void operator()(regex_t* re) const;
  };
  std::unique_ptr<regex_t, Free> re_;
};

}  // namespace pattern
