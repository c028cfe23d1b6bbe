// The JSON reader of the configuration files: scans one document into a
// tree of nodes; the renderer turns a node into the text an option is
// given. Internal to the configuration library.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.hpp"

namespace config::json {

// One decoded value. Scalars carry their final text; arrays and objects
// their children, objects sorted by name with duplicates resolved.
struct Node {
  enum Kind : std::uint8_t { kString, kNumber, kBool, kNull, kArray, kObject };
  Kind kind = kNull;
  std::string text;
  std::string key;  // the member name when the node is an object member
  std::vector<std::uint32_t> kids;
};

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  // Scans the whole input; on success `root` is the top-level node.
  result::Error run(std::uint32_t* root);

  const std::deque<Node>& nodes() const { return nodes_; }
  const result::Error& numberError() const { return numErr_; }

 private:
  struct Frame {
    std::uint32_t node;
    bool object;
  };

  bool eof() const { return pos_ >= in_.size(); }
  void digits() {
    while (!eof() && isDigit(peek())) pos_++;
  }
  char peek() const { return in_[pos_]; }
  void skipSpace() {
    while (!eof() && isSpace(peek())) pos_++;
  }
  static result::Error unexpectedEnd() {
    return result::Error::New("unexpected end of JSON input");
  }
  // "invalid character 'c' <context>" for the character at the current place.
  result::Error invalid(const char* context) const;

  std::uint32_t add(Node::Kind kind, std::string text);
  result::Error open(Node::Kind kind);
  void close();
  result::Error readString(std::string* out);
  result::Error readEscape(std::string* out);
  result::Error readUnicodeEscape(std::string* out);
  result::Error readHex4(char32_t* v);
  void readRaw(std::string* out);
  result::Error readKey();
  result::Error readNumber(std::string* text);
  result::Error readLiteral(std::string_view word, std::string* text, Node::Kind* kind);
  result::Error readValue(bool* wantValue);
  result::Error afterValue(bool* wantValue, bool* done);

  std::string_view in_;
  std::size_t pos_ = 0;
  std::deque<Node> nodes_;  // a deque: growing it moves no node
  std::vector<Frame> stack_;
  std::string key_;  // name of the member whose value comes next
  std::uint32_t root_ = 0;
  result::Error numErr_;
};

// The text of a numeric literal the reader accepted: its value as a 64-bit
// float in FormatNumber's form. A literal beyond the float range reads as
// 0 and sets `rangeErr` unless it holds an error already; one too small
// for it reads as zero of its sign.
std::string NumberText(std::string_view lit, result::Error& rangeErr);

// Writes the text of `root` into `out` without recursion: scalars as their
// text, arrays as "[a b]", objects as "map[k:v ...]".
void render(const std::deque<Node>& nodes, std::uint32_t root, std::string& out);

}  // namespace config::json
