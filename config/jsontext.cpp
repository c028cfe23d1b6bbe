#include "config/jsontext.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <vector>

#include <fmt/format.h>

#include "core/quote/quote.hpp"
#include "core/text/text.hpp"

namespace config {

std::string FormatNumber(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci is [-]d[.ddd]e(+|-)dd: split into sign, digits and exponent.
  bool neg = sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view es = sci.substr(e + 1);
  std::from_chars(es.data() + (es[0] == '+' ? 1 : 0), es.data() + es.size(), exp);

  std::string out = neg ? "-" : "";
  const int nd = static_cast<int>(digits.size());
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  const int dp = exp + 1;  // digits before the decimal point
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-dp), '0');
    out += digits;
  } else if (dp >= nd) {
    out += digits;
    out.append(static_cast<std::size_t>(dp - nd), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(dp));
    out += '.';
    out.append(digits, static_cast<std::size_t>(dp));
  }
  return out;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One decoded value. Scalars carry their final text; arrays and objects
// their children, objects sorted by name with duplicates resolved.
struct Node {
  enum Kind : std::uint8_t { kString, kNumber, kBool, kNull, kArray, kObject };
  Kind kind = kNull;
  std::string text;
  std::string key;  // the member name when the node is an object member
  std::vector<std::uint32_t> kids;
};

// The character as a JSON reader's message shows it: in single quotes.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string rune;
  quote::AppendRune(rune, c);
  std::string q = quote::Quote(rune);
  std::string quoted(1, '\'');
  quoted.append(q, 1, q.size() - 2);
  quoted.push_back('\'');
  return quoted;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
  char peek() const { return in_[pos_]; }
  void skipSpace() {
    while (!eof() && isSpace(peek())) pos_++;
  }
  static result::Error unexpectedEnd() {
    return result::Error::New("unexpected end of JSON input");
  }
  result::Error invalid(const char* context) const {
    return result::Error::New(fmt::format("invalid character {} {}",
                                          quoteChar(static_cast<unsigned char>(peek())), context));
  }

  std::uint32_t add(Node::Kind kind, std::string text);
  result::Error open(Node::Kind kind);
  void close();
  result::Error readString(std::string* out);
  result::Error readKey();
  result::Error readNumber(std::string* text);
  result::Error readLiteral(std::string_view word, std::string* text, Node::Kind* kind);

  std::string_view in_;
  std::size_t pos_ = 0;
  std::deque<Node> nodes_;  // a deque: growing it moves no node
  std::vector<Frame> stack_;
  std::string key_;  // name of the member whose value comes next
  std::uint32_t root_ = 0;
  result::Error numErr_;
};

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
  if (stack_.size() >= kMaxJsonDepth) {
    return result::Error::New(
        fmt::format("exceeded max depth of {} nested arrays and objects", kMaxJsonDepth));
  }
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

result::Error Reader::readString(std::string* out) {
  pos_++;  // opening quote
  for (;;) {
    if (eof()) return unexpectedEnd();
    auto c = static_cast<unsigned char>(peek());
    if (c == '"') {
      pos_++;
      return {};
    }
    if (c < 0x20) return invalid("in string literal");
    if (c == '\\') {
      pos_++;
      if (eof()) return unexpectedEnd();
      char e = peek();
      switch (e) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          auto hex4 = [&](std::size_t at, char32_t* v) -> result::Error {
            *v = 0;
            for (std::size_t k = 0; k < 4; k++) {
              pos_ = at + k;
              if (eof()) return unexpectedEnd();
              int h = hexValue(peek());
              if (h < 0) return invalid("in \\u hexadecimal character escape");
              *v = (*v << 4) | static_cast<char32_t>(h);
            }
            pos_ = at + 4;
            return {};
          };
          char32_t r;
          if (auto err = hex4(pos_ + 1, &r)) return err;
          if (r >= 0xD800 && r < 0xE000) {
            // A high surrogate followed by an escaped low one makes one
            // character; anything else stands for U+FFFD.
            char32_t r2 = 0;
            std::size_t save = pos_;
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
                pos_ = save + 6;
                continue;
              }
            }
            r = kReplacement;
          }
          quote::AppendRune(*out, r);
          continue;
        }
        default: return invalid("in string escape code");
      }
      pos_++;
      continue;
    }
    if (c < 0x80) {
      *out += static_cast<char>(c);
      pos_++;
      continue;
    }
    // Bytes that are not valid UTF-8 become U+FFFD, one per byte.
    quote::Rune rune = quote::DecodeRune(in_.substr(pos_));
    if (rune.width == 1) {
      quote::AppendRune(*out, kReplacement);
    } else {
      out->append(in_.substr(pos_, rune.width));
    }
    pos_ += rune.width;
  }
}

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

result::Error Reader::readNumber(std::string* text) {
  const std::size_t start = pos_;
  auto digits = [&] {
    while (!eof() && isDigit(peek())) pos_++;
  };
  if (peek() == '-') {
    pos_++;
    if (eof()) return unexpectedEnd();
  }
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
  std::string_view lit = in_.substr(start, pos_ - start);
  double v = 0;
  auto res = std::from_chars(lit.data(), lit.data() + lit.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large is an error, as a float reader
    // reports it. The decimal exponent of the first non-zero digit tells.
    std::size_t mant = lit.find_first_of("eE");
    std::string_view m = lit.substr(0, mant);
    long long lead = 0;
    std::size_t point = m.find('.');
    std::size_t intEnd = point == std::string_view::npos ? m.size() : point;
    std::size_t first = m.find_first_of("123456789");
    if (first < intEnd) {
      lead = static_cast<long long>(intEnd - first) - 1;
    } else if (first != std::string_view::npos) {
      lead = -static_cast<long long>(first - intEnd);
    }
    long long e = 0;
    if (mant != std::string_view::npos) {
      std::string_view es = lit.substr(mant + 1);
      bool eneg = es[0] == '-';
      if (es[0] == '+' || es[0] == '-') es.remove_prefix(1);
      // The reader let only digits through, so an error is an exponent past
      // the cap: it counts as the cap, far beyond any double either way.
      const auto n = text::ParseUint(es, 0, 1000000, "exponent");
      e = n.err ? 1000000 : static_cast<long long>(n.value);
      if (eneg) e = -e;
    }
    if (lead + e > 0) {
      if (!numErr_) {
        numErr_ = result::Error::New(
            fmt::format("json: cannot unmarshal number {} into a 64-bit float", lit));
      }
      v = 0;
    } else {
      v = lit[0] == '-' ? -0.0 : 0.0;
    }
  }
  *text = FormatNumber(v);
  return {};
}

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

result::Error Reader::run(std::uint32_t* root) {
  bool wantValue = true;
  for (;;) {
    if (wantValue) {
      skipSpace();
      if (eof()) return unexpectedEnd();
      char c = peek();
      if (c == '{' || c == '[') {
        bool object = c == '{';
        if (auto err = open(object ? Node::kObject : Node::kArray)) return err;
        skipSpace();
        if (eof()) return unexpectedEnd();
        if (peek() == (object ? '}' : ']')) {
          close();
          wantValue = false;
        } else if (object) {
          if (auto err = readKey()) return err;
        }
        continue;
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
      wantValue = false;
      continue;
    }
    skipSpace();
    if (stack_.empty()) {
      if (!eof()) return invalid("after top-level value");
      *root = root_;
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
      wantValue = true;
    } else if (c == (object ? '}' : ']')) {
      close();
    } else {
      return invalid(object ? "after object key:value pair" : "after array element");
    }
  }
}

// Writes the text of `root` into `out` without recursion.
void render(const std::deque<Node>& nodes, std::uint32_t root, std::string& out) {
  struct Step {
    std::uint32_t node;
    std::size_t next;
  };
  std::vector<Step> stack;
  auto enter = [&](std::uint32_t index) {
    const Node& n = nodes[index];
    if (n.kind != Node::kArray && n.kind != Node::kObject) {
      out += n.text;
      return;
    }
    out += n.kind == Node::kArray ? "[" : "map[";
    stack.push_back({index, 0});
  };
  enter(root);
  while (!stack.empty()) {
    Step& top = stack.back();
    const Node& n = nodes[top.node];
    if (top.next == n.kids.size()) {
      out += ']';
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out += ' ';
    std::uint32_t child = n.kids[top.next++];
    if (n.kind == Node::kObject) {
      out += nodes[child].key;
      out += ':';
    }
    enter(child);  // may grow `stack`: `top` is not used after this
  }
}

const char* kindName(Node::Kind kind) {
  switch (kind) {
    case Node::kString: return "string";
    case Node::kNumber: return "number";
    case Node::kBool: return "bool";
    case Node::kArray: return "array";
    default: return "object";
  }
}

}  // namespace

result::Result<std::map<std::string, std::string>> decodeJsonOptions(std::string_view content) {
  result::Result<std::map<std::string, std::string>> out;
  Reader reader(content);
  std::uint32_t root = 0;
  if (auto err = reader.run(&root)) {
    out.err = err;
    return out;
  }
  const auto& nodes = reader.nodes();
  const Node& top = nodes[root];
  if (top.kind == Node::kNull) return out;
  if (top.kind != Node::kObject) {
    out.err = result::Error::New(std::string("json: cannot unmarshal ") + kindName(top.kind) +
                                 " into object");
    return out;
  }
  if (reader.numberError()) {
    out.err = reader.numberError();
    return out;
  }
  // Members are sorted and unique already.
  for (std::uint32_t kid : top.kids) {
    std::string text;
    render(nodes, kid, text);
    out.value.emplace(nodes[kid].key, std::move(text));
  }
  return out;
}

}  // namespace config
