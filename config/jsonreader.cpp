/*
 * Reads JSON text into a flat list of nodes that refer to their children by index. run switches
 * between readValue and afterValue until the top-level value has ended; stack_ holds the open
 * containers in place of recursion, so deep nesting does not use up the call stack. The methods
 * share the position pos_, which must stay on a bad character for invalid to quote it. In an
 * object, readKey leaves the name in key_ for the next add to take. A number too large is noted in
 * numErr_ without stopping the reading.
 */
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "config/jsonreader.hpp"
#include "config/jsontext.hpp"
#include "core/quote/quote.hpp"

namespace config::json {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Gives -1 for a character that is not a hexadecimal digit; callers test for a negative result.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character as a JSON reader's message shows it: in single quotes.
std::string quoteChar(unsigned char c) {
  // The two quote characters are handled apart because the delimiters here are single quotes: the
  // single one needs a backslash and the double one does not.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string rune;
  // The byte is taken as a code point, so byte 0xE9 becomes U+00E9 even where it was part of a
  // longer UTF-8 sequence.
  quote::AppendRune(rune, c);
  std::string q = quote::Quote(rune);
  std::string quoted(1, '\'');
  // Leaves out the double quotes that Quote puts around its result.
  quoted.append(q, 1, q.size() - 2);
  quoted.push_back('\'');
  return quoted;
}

}  // namespace

// Needs pos_ on the offending character and not at the end of the input, so callers test eof
// first.
result::Error Reader::invalid(const char* context) const {
  return result::Error::New(fmt::format("invalid character {} {}",
                                        quoteChar(static_cast<unsigned char>(peek())), context));
}

// Appends a node and links it to the innermost open container, or makes it the root when none is
// open. Links are indexes because nodes_ may move its elements as it grows.
std::uint32_t Reader::add(Node::Kind kind, std::string text) {
  auto index = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(Node{kind, std::move(text), {}, {}});
  if (stack_.empty()) {
    root_ = index;
  } else {
    Frame& top = stack_.back();
    if (top.object) nodes_[index].key = std::move(key_);
    nodes_[top.node].kids.push_back(index);
  }
  return index;
}

result::Error Reader::open(Node::Kind kind) {
  // Tested before anything is added, so exactly kMaxJsonDepth open containers are still allowed.
  if (stack_.size() >= kMaxJsonDepth) {
    return result::Error::New(
        fmt::format("exceeded max depth of {} nested arrays and objects", kMaxJsonDepth));
  }
  // The container is added before its own frame is pushed; the other way round it would become its
  // own child. This also uses up key_ before a nested key can overwrite it.
  std::uint32_t index = add(kind, {});
  stack_.push_back({index, kind == Node::kObject});
  pos_++;
  return {};
}

void Reader::close() {
  Frame top = stack_.back();
  stack_.pop_back();
  pos_++;
  if (!top.object) return;
  // Sort by name; of equal names only the last one stays.
  auto& kids = nodes_[top.node].kids;
  // The sort must be stable: equal names keep their input order, so the last of a run is the last
  // one written. For {"b":1,"a":2,"a":3} the kids end up as a=3, b=1. Dropped nodes stay in nodes_
  // but are no longer linked.
  std::stable_sort(kids.begin(), kids.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return nodes_[a].key < nodes_[b].key; });
  std::vector<std::uint32_t> unique;
  unique.reserve(kids.size());
  for (std::size_t i = 0; i < kids.size(); i++) {
    if (i + 1 < kids.size() && nodes_[kids[i]].key == nodes_[kids[i + 1]].key) continue;
    unique.push_back(kids[i]);
  }
  kids = std::move(unique);
}

// Starts on the opening quote and ends after the closing one. On an error, out may hold the part
// read so far.
result::Error Reader::readString(std::string* out) {
  pos_++;  // opening quote
  for (;;) {
    if (eof()) return unexpectedEnd();
    auto c = static_cast<unsigned char>(peek());
    if (c == '"') {
      pos_++;
      return {};
    }
    // Control characters are accepted only in escaped form.
    if (c < 0x20) return invalid("in string literal");
    if (c == '\\') {
      if (auto err = readEscape(out)) return err;
    } else if (c < 0x80) {
      *out += static_cast<char>(c);
      pos_++;
    } else {
      readRaw(out);
    }
  }
}

// Bytes that are not valid UTF-8 become U+FFFD, one per byte.
void Reader::readRaw(std::string* out) {
  quote::Rune rune = quote::DecodeRune(in_.substr(pos_));
  // readString sends only bytes from 0x80 up here, so a width of 1 means a bad byte. A real U+FFFD
  // in the input is three bytes wide and is copied as it is.
  if (rune.width == 1) {
    quote::AppendRune(*out, kReplacement);
  } else {
    out->append(in_.substr(pos_, rune.width));
  }
  pos_ += rune.width;
}

result::Error Reader::readEscape(std::string* out) {
  pos_++;  // the backslash
  if (eof()) return unexpectedEnd();
  switch (peek()) {
    case '"': *out += '"'; break;
    case '\\': *out += '\\'; break;
    case '/': *out += '/'; break;
    case 'b': *out += '\b'; break;
    case 'f': *out += '\f'; break;
    case 'n': *out += '\n'; break;
    case 'r': *out += '\r'; break;
    case 't': *out += '\t'; break;
    // Returns at once because readUnicodeEscape moves pos_ itself; the step below would skip a
    // character.
    case 'u': return readUnicodeEscape(out);
    default: return invalid("in string escape code");
  }
  pos_++;
  return {};
}

// Reads the four hexadecimal digits after the "u" at the current place and
// leaves the place after them.
result::Error Reader::readHex4(char32_t* v) {
  const std::size_t at = pos_ + 1;
  *v = 0;
  for (std::size_t k = 0; k < 4; k++) {
    // pos_ follows the digit being read so that an error quotes the right character.
    pos_ = at + k;
    if (eof()) return unexpectedEnd();
    int h = hexValue(peek());
    if (h < 0) return invalid("in \\u hexadecimal character escape");
    *v = (*v << 4) | static_cast<char32_t>(h);
  }
  pos_ = at + 4;
  return {};
}

result::Error Reader::readUnicodeEscape(std::string* out) {
  char32_t r;
  if (auto err = readHex4(&r)) return err;
  if (r >= 0xD800 && r < 0xE000) {
    // A high surrogate followed by an escaped low one makes one character;
    // anything else stands for U+FFFD.
    char32_t r2 = 0;
    if (r < 0xDC00 && in_.substr(pos_, 2) == "\\u") {
      bool ok = true;
      for (std::size_t k = 0; k < 4; k++) {
        if (pos_ + 2 + k >= in_.size() || hexValue(in_[pos_ + 2 + k]) < 0) {
          ok = false;
          break;
        }
        r2 = (r2 << 4) | static_cast<char32_t>(hexValue(in_[pos_ + 2 + k]));
      }
      if (ok && r2 >= 0xDC00 && r2 < 0xE000) {
        quote::AppendRune(*out, 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00));
        pos_ += 6;
        return {};
      }
    }
    r = kReplacement;
  }
  quote::AppendRune(*out, r);
  return {};
}

// Also runs after a comma, so the closing brace in {"a":1,} is reported as a missing key.
result::Error Reader::readKey() {
  skipSpace();
  if (eof()) return unexpectedEnd();
  if (peek() != '"') return invalid("looking for beginning of object key string");
  std::string key;
  if (auto err = readString(&key)) return err;
  skipSpace();
  if (eof()) return unexpectedEnd();
  if (peek() != ':') return invalid("after object key");
  pos_++;
  key_ = std::move(key);
  return {};
}

// Checks the grammar first and converts the whole literal at the end. A value too large for a
// double is put in numErr_, while the return value reports syntax errors only.
result::Error Reader::readNumber(std::string* text) {
  const std::size_t start = pos_;
  if (peek() == '-') {
    pos_++;
    if (eof()) return unexpectedEnd();
  }
  // A leading zero ends the integer part, so in 01 the 1 is left over and afterValue rejects it.
  if (peek() == '0') {
    pos_++;
  } else if (peek() >= '1' && peek() <= '9') {
    digits();
  } else {
    return invalid("in numeric literal");
  }
  if (!eof() && peek() == '.') {
    pos_++;
    if (eof()) return unexpectedEnd();
    if (!isDigit(peek())) return invalid("after decimal point in numeric literal");
    digits();
  }
  if (!eof() && (peek() == 'e' || peek() == 'E')) {
    pos_++;
    if (eof()) return unexpectedEnd();
    if (peek() == '+' || peek() == '-') {
      pos_++;
      if (eof()) return unexpectedEnd();
    }
    if (!isDigit(peek())) return invalid("in exponent of numeric literal");
    digits();
  }
  *text = NumberText(in_.substr(start, pos_ - start), numErr_);
  return {};
}

// The caller has matched the first letter, so comparing starts at the second. For trux the message
// names x and says that e was expected. A null gets the text <nil>.
result::Error Reader::readLiteral(std::string_view word, std::string* text, Node::Kind* kind) {
  pos_++;
  for (std::size_t k = 1; k < word.size(); k++, pos_++) {
    if (eof()) return unexpectedEnd();
    if (peek() != word[k]) {
      std::string context = fmt::format("in literal {} (expecting '{}')", word, word[k]);
      return invalid(context.c_str());
    }
  }
  *text = word == "null" ? "<nil>" : std::string(word);
  *kind = word == "null" ? Node::kNull : Node::kBool;
  return {};
}

// Writes root only on success. After a non-empty container opens, wantValue stays true, so the
// next round reads its first child.
result::Error Reader::run(std::uint32_t* root) {
  bool wantValue = true;
  for (;;) {
    if (wantValue) {
      if (auto err = readValue(&wantValue)) return err;
      continue;
    }
    bool done = false;
    if (auto err = afterValue(&wantValue, &done)) return err;
    if (done) {
      *root = root_;
      return {};
    }
  }
}

// A scalar, or the opening of an array or object (and its close when empty,
// or its first key).
result::Error Reader::readValue(bool* wantValue) {
  skipSpace();
  if (eof()) return unexpectedEnd();
  char c = peek();
  if (c == '{' || c == '[') {
    bool object = c == '{';
    if (auto err = open(object ? Node::kObject : Node::kArray)) return err;
    skipSpace();
    if (eof()) return unexpectedEnd();
    // An empty container closes here because afterValue accepts a closing bracket only after a
    // value. That is also why [1,] fails: the comma asks for another value.
    if (peek() == (object ? '}' : ']')) {
      close();
      *wantValue = false;
    } else if (object) {
      if (auto err = readKey()) return err;
    }
    return {};
  }
  std::string text;
  Node::Kind kind = Node::kString;
  if (c == '"') {
    if (auto err = readString(&text)) return err;
  } else if (c == '-' || isDigit(c)) {
    kind = Node::kNumber;
    if (auto err = readNumber(&text)) return err;
  } else if (c == 't') {
    if (auto err = readLiteral("true", &text, &kind)) return err;
  } else if (c == 'f') {
    if (auto err = readLiteral("false", &text, &kind)) return err;
  } else if (c == 'n') {
    if (auto err = readLiteral("null", &text, &kind)) return err;
  } else {
    return invalid("looking for beginning of value");
  }
  add(kind, std::move(text));
  *wantValue = false;
  return {};
}

// What follows a value: the end of the input after the top-level one, a
// comma (and the next key in an object), or the close of its container.
result::Error Reader::afterValue(bool* wantValue, bool* done) {
  skipSpace();
  // With no container open the top-level value is complete, and only white space may follow it.
  if (stack_.empty()) {
    if (!eof()) return invalid("after top-level value");
    *done = true;
    return {};
  }
  if (eof()) return unexpectedEnd();
  char c = peek();
  const bool object = stack_.back().object;
  if (c == ',') {
    pos_++;
    if (object) {
      if (auto err = readKey()) return err;
    }
    *wantValue = true;
  } else if (c == (object ? '}' : ']')) {
    close();
  } else {
    return invalid(object ? "after object key:value pair" : "after array element");
  }
  return {};
}

}  // namespace config::json
