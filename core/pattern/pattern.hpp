// Constant text patterns: a small regular-expression engine of our own for
// the fixed patterns of the program. Compiling one takes a few microseconds
// and touches no library state, which keeps the load sequence cheap.
//
// Syntax: literal bytes; `.` (any byte but a newline); `\d` `\D` `\w` `\W`
// `\s` `\S`; a backslash before any other punctuation byte for that byte;
// bracket classes such as [a-z_], [^:] and [\d.]; capturing groups ( );
// the greedy quantifiers * + ? after a single-byte item; `^` and `$` for
// the start and the end of the text. Anything else (alternation, counted
// repetition, quantified groups, other escapes) is refused at compile time
// rather than read some other way.
//
// Matching is leftmost, then greedy, like Perl or RE2: the first start
// position that matches wins, and each quantifier takes as much as still
// lets the rest match.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.hpp"

namespace pattern {

struct Program;

// One compiled pattern. Move-only; an empty (default-made or moved-from)
// Pattern matches nothing.
class Pattern {
 public:
  Pattern();
  ~Pattern();
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;

  // Compiles `text`, or says why it cannot.
  static result::Result<Pattern> Compile(std::string_view text);

  // Compiles `text` and aborts the process when it does not compile: the
  // patterns are constants, so a failure is a fault of the program.
  static Pattern MustCompile(std::string_view text);

  // Searches `text` anywhere, like an unanchored find; a NUL byte is an
  // ordinary byte. On a match fills `groups` (when given) with the whole
  // match and then each group.
  bool Match(std::string_view text, std::vector<std::string>* groups = nullptr) const;

  // Number of groups, the whole match not counted; 0 for an empty Pattern.
  std::size_t Groups() const;

 private:
  std::unique_ptr<const Program> prog_;
};

}  // namespace pattern
