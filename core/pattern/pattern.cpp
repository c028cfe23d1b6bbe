#include "core/pattern/pattern.hpp"

#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace pattern {

using ByteSet = std::bitset<256>;

// A pattern is a flat list of steps: groups cannot be quantified, so a group
// is only a pair of markers, and every successful path passes every marker
// once.
struct Step {
  enum Kind : std::uint8_t { kBytes, kOpen, kClose, kStart, kEnd } kind;
  ByteSet bytes;          // kBytes: the bytes it takes
  std::size_t min = 1;    // kBytes: how many, at least...
  std::size_t max = 1;    // ...and at most
  std::size_t group = 0;  // kOpen, kClose: which group (1-based)
};

struct Program {
  std::vector<Step> steps;
  std::size_t groups = 0;
  bool anchored = false;  // begins with ^: only position 0 can start a match
};

namespace {

constexpr std::size_t kMany = std::numeric_limits<std::size_t>::max();

ByteSet range(unsigned char lo, unsigned char hi) {
  ByteSet s;
  for (unsigned c = lo; c <= hi; ++c) s.set(c);
  return s;
}

ByteSet digits() { return range('0', '9'); }
ByteSet word() { return range('a', 'z') | range('A', 'Z') | digits() | ByteSet().set('_'); }
ByteSet space() {
  ByteSet s;
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) s.set(c);
  return s;
}

// The byte of a set that holds exactly one.
unsigned char onlyByte(const ByteSet& s) {
  unsigned char b = 0;
  while (!s.test(b)) ++b;
  return b;
}

bool isAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  result::Error Parse(Program* p) {
    std::vector<std::size_t> open;  // groups not closed yet
    while (i_ < text_.size()) {
      const char c = text_[i_++];
      switch (c) {
        case '(':
          if (peek() == '?') return fail("unsupported group syntax");
          open.push_back(++p->groups);
          p->steps.push_back({Step::kOpen, {}, 1, 1, p->groups});
          continue;
        case ')':
          if (open.empty()) return fail("unmatched )");
          p->steps.push_back({Step::kClose, {}, 1, 1, open.back()});
          open.pop_back();
          if (quantifierNext()) return fail("quantified groups are not supported");
          continue;
        case '^':
          p->steps.push_back({Step::kStart, {}, 1, 1, 0});
          if (p->steps.size() == 1) p->anchored = true;
          if (quantifierNext()) return fail("quantified anchor");
          continue;
        case '$':
          p->steps.push_back({Step::kEnd, {}, 1, 1, 0});
          if (quantifierNext()) return fail("quantified anchor");
          continue;
        case '*':
        case '+':
        case '?': return fail("quantifier without an item");
        case '|': return fail("alternation is not supported");
        case '{':
        case '}': return fail("counted repetition is not supported");
        case ']': return fail("unmatched ]");
        default: break;
      }
      Step s{Step::kBytes, {}, 1, 1, 0};
      if (c == '.') {
        s.bytes = ByteSet().set().reset('\n');
      } else if (c == '[') {
        if (auto err = parseClass(&s.bytes)) return err;
      } else if (c == '\\') {
        if (auto err = parseEscape(&s.bytes)) return err;
      } else {
        s.bytes.set(static_cast<unsigned char>(c));
      }
      switch (peek()) {
        case '*': s.min = 0, s.max = kMany, ++i_; break;
        case '+': s.min = 1, s.max = kMany, ++i_; break;
        case '?': s.min = 0, s.max = 1, ++i_; break;
        default: break;
      }
      if (quantifierNext()) return fail("repeated quantifier");
      p->steps.push_back(s);
    }
    if (!open.empty()) return result::Error::New("missing )");
    return {};
  }

 private:
  char peek() const { return i_ < text_.size() ? text_[i_] : '\0'; }
  bool quantifierNext() const {
    const char c = peek();
    return c == '*' || c == '+' || c == '?';
  }
  result::Error fail(const char* what) const {
    return result::Error::New(std::string(what) + " at offset " + std::to_string(i_ - 1));
  }

  // After a backslash: a class escape or an escaped punctuation byte.
  result::Error parseEscape(ByteSet* out) {
    if (i_ >= text_.size()) return result::Error::New("trailing backslash");
    const char c = text_[i_++];
    switch (c) {
      case 'd': *out = digits(); return {};
      case 'D': *out = ~digits(); return {};
      case 'w': *out = word(); return {};
      case 'W': *out = ~word(); return {};
      case 's': *out = space(); return {};
      case 'S': *out = ~space(); return {};
      default: break;
    }
    if (isAlnum(c) || static_cast<unsigned char>(c) >= 0x80) return fail("unsupported escape");
    out->set(static_cast<unsigned char>(c));
    return {};
  }

  // One member of a bracket class: a byte or an escape.
  result::Error parseMember(ByteSet* out) {
    const char c = text_[i_++];
    if (c == '\\') return parseEscape(out);
    out->set(static_cast<unsigned char>(c));
    return {};
  }

  // After "[": members up to the closing "]"; a "]" first is a member.
  result::Error parseClass(ByteSet* out) {
    const bool negate = peek() == '^';
    if (negate) ++i_;
    ByteSet set;
    for (bool first = true;; first = false) {
      if (i_ >= text_.size()) return result::Error::New("missing ]");
      if (text_[i_] == ']' && !first) {
        ++i_;
        break;
      }
      ByteSet lo;
      if (auto err = parseMember(&lo)) return err;
      // A range needs a single byte on its left and a "-" that isn't last;
      // a class escape or a final "-" stands for itself.
      if (lo.count() != 1 || peek() != '-' || i_ + 1 >= text_.size() || text_[i_ + 1] == ']') {
        set |= lo;
        continue;
      }
      ++i_;
      ByteSet hi;
      if (auto err = parseMember(&hi)) return err;
      if (hi.count() != 1 || onlyByte(hi) < onlyByte(lo)) return fail("bad range");
      set |= range(onlyByte(lo), onlyByte(hi));
    }
    *out = negate ? ~set : set;
    return {};
  }

  std::string_view text_;
  std::size_t i_ = 0;
};

// Backtracking over the flat steps. Recursion goes one level per step, never
// per byte of text, and a step entered at a position where it failed before
// fails again (nothing else is matched against the text), so no input makes
// the search take more than steps x length x length.
class Matcher {
 public:
  Matcher(const Program& p, std::string_view text)
      : p_(p),
        text_(text),
        caps_(2 * (p.groups + 1), 0),
        failed_(p.steps.size() * (text.size() + 1), false) {}

  bool Search(std::size_t* begin) {
    const std::size_t last = p_.anchored ? 0 : text_.size();
    for (std::size_t start = 0; start <= last; ++start) {
      if (run(0, start)) {
        *begin = start;
        return true;
      }
    }
    return false;
  }

  std::size_t End() const { return end_; }
  std::size_t Cap(std::size_t i) const { return caps_[i]; }

 private:
  bool run(std::size_t k, std::size_t pos) {
    if (k == p_.steps.size()) {
      end_ = pos;
      return true;
    }
    const std::size_t memo = k * (text_.size() + 1) + pos;
    if (failed_[memo]) return false;
    if (step(k, pos)) return true;
    failed_[memo] = true;
    return false;
  }

  bool step(std::size_t k, std::size_t pos) {
    const Step& s = p_.steps[k];
    switch (s.kind) {
      case Step::kOpen: caps_[2 * s.group] = pos; return run(k + 1, pos);
      case Step::kClose: caps_[2 * s.group + 1] = pos; return run(k + 1, pos);
      case Step::kStart: return pos == 0 && run(k + 1, pos);
      case Step::kEnd: return pos == text_.size() && run(k + 1, pos);
      case Step::kBytes: break;
    }
    std::size_t n = 0;
    while (n < s.max && pos + n < text_.size() &&
           s.bytes.test(static_cast<unsigned char>(text_[pos + n])))
      ++n;
    for (;; --n) {
      if (n < s.min) return false;
      if (run(k + 1, pos + n)) return true;
      if (n == 0) return false;
    }
  }

  const Program& p_;
  std::string_view text_;
  std::vector<std::size_t> caps_;
  std::vector<bool> failed_;
  std::size_t end_ = 0;
};

}  // namespace

Pattern::Pattern() = default;
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

result::Result<Pattern> Pattern::Compile(std::string_view text) {
  auto prog = std::make_unique<Program>();
  if (auto err = Parser(text).Parse(prog.get())) {
    return {Pattern(), result::Error::New("pattern " + std::string(text) + ": " + err.message())};
  }
  Pattern p;
  p.prog_ = std::move(prog);
  return {std::move(p), {}};
}

Pattern Pattern::MustCompile(std::string_view text) {
  auto r = Compile(text);
  if (r.err) std::abort();
  return std::move(r.value);
}

std::size_t Pattern::Groups() const { return prog_ ? prog_->groups : 0; }

bool Pattern::Match(std::string_view text, std::vector<std::string>* groups) const {
  if (groups != nullptr) groups->clear();
  if (!prog_) return false;
  Matcher m(*prog_, text);
  std::size_t begin = 0;
  if (!m.Search(&begin)) return false;
  if (groups != nullptr) {
    groups->reserve(prog_->groups + 1);
    groups->emplace_back(text.substr(begin, m.End() - begin));
    for (std::size_t g = 1; g <= prog_->groups; ++g) {
      groups->emplace_back(text.substr(m.Cap(2 * g), m.Cap(2 * g + 1) - m.Cap(2 * g)));
    }
  }
  return true;
}

}  // namespace pattern
