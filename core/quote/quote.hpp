// Text quoting for messages and usage output: a text in double quotes with
// backslash escapes, as the option parser's messages and the usage text show it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quote {

// Returns `s` in double quotes: \" and \\ for quote and backslash; \a \b \f
// \n \r \t \v; \xNN for other control bytes and bytes that are not valid
// UTF-8; \uNNNN or \UNNNNNNNN for other non-printable characters.
std::string Quote(std::string_view s);

// Whether the code point is printable: a letter, mark, number, punctuation
// or symbol, or the ASCII space.
bool IsPrint(char32_t r);

// One decoded UTF-8 sequence: the code point and the bytes it took. An
// invalid or truncated sequence gives U+FFFD with width 1.
struct Rune {
  char32_t value;
  std::size_t width;
};

// Decodes the sequence at the start of the non-empty text `s`.
Rune DecodeRune(std::string_view s);

// Appends the UTF-8 encoding of `r` (U+FFFD for surrogates and values
// beyond U+10FFFF).
void AppendRune(std::string& out, char32_t r);

// The number of characters in `s`, each invalid byte counting as one.
std::size_t RuneCount(std::string_view s);

}  // namespace quote
