/*
 * Registers typed options by name and fills them from text or an argument list. Each registration
 * ends in Var, which keeps a pointer to the value object in formal_; values the set owns also live
 * in owned_. Set and Parse look a name up there, hand the text to the value's own Set, and record
 * the name in state_.actual only when that succeeds. Options must be registered before the parse,
 * since an unknown name is an error.
 */
#include "config/optionset.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/quote/quote.hpp"
#include "core/text/text.hpp"

namespace config {

namespace {

using text::LowerByte;

result::Error parseError() { return result::Error::New("parse error"); }
result::Error rangeError() { return result::Error::New("value out of range"); }

// Whether underscores in `s` only separate digits (a base prefix counts as
// a digit).
bool underscoreOK(std::string_view s) {
  // Class of the last character: '^' at the start, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else.
  char saw = '^';
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (LowerByte(s[1]) == 'b' || LowerByte(s[1]) == 'o' || LowerByte(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = LowerByte(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && LowerByte(c) >= 'a' && LowerByte(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

result::Result<bool> ParseSwitch(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return {true, {}};
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return {false, {}};
  }
  return {false, parseError()};
}

result::Result<std::uint64_t> ParseUint64(std::string_view text) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (text.empty()) return {0, parseError()};
  std::string_view digits = text;
  unsigned base = 10;
  if (text[0] == '0') {
    if (text.size() >= 3 && LowerByte(text[1]) == 'b') {
      base = 2;
      digits = text.substr(2);
    } else if (text.size() >= 3 && LowerByte(text[1]) == 'o') {
      base = 8;
      digits = text.substr(2);
    } else if (text.size() >= 3 && LowerByte(text[1]) == 'x') {
      base = 16;
      digits = text.substr(2);
    } else {
      // A bare "0x" is too short for a prefix and lands here, where 'x' becomes digit 33 and is
      // rejected. A lone "0" leaves no digits and yields 0.
      base = 8;
      digits = text.substr(1);
    }
  }
  // The smallest n for which n * base no longer fits. In base 10 it is 1844674407370955162; one
  // less times 10 gives 18446744073709551610, so a last digit of 5 still fits and 6 wraps to 0.
  const std::uint64_t cutoff = kMax / base + 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (char c : digits) {
    unsigned d;
    if (c == '_') {
      // Placement is checked at the end over the whole text, because the prefix counts as a digit:
      // "0x_1F" is accepted.
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (LowerByte(c) >= 'a' && LowerByte(c) <= 'z') {
      d = static_cast<unsigned>(LowerByte(c) - 'a' + 10);
    } else {
      return {0, parseError()};
    }
    if (d >= base) return {0, parseError()};
    // Returns at once, so text that overflows before a bad character is reached counts as out of
    // range, not as a parse error.
    if (n >= cutoff) return {kMax, rangeError()};
    n *= base;
    std::uint64_t n1 = n + d;
    if (n1 < n) return {kMax, rangeError()};
    n = n1;
  }
  if (underscores && !underscoreOK(text)) return {0, parseError()};
  return {n, {}};
}

// Stores the result even when the text is rejected, so a bad spelling leaves the switch false
// whatever it held before.
result::Error SwitchValue::Set(const std::string& text) {
  auto r = ParseSwitch(text);
  *p_ = r.value;
  return r.err;
}

result::Error Uint64Value::Set(const std::string& text) {
  auto r = ParseUint64(text);
  *p_ = r.value;
  return r.err;
}

void OptionSet::Var(OptionValue* value, const std::string& name, const std::string& usage) {
  if (formal_.count(name) != 0) {
    // A name declared twice is a fault of the program itself.
    std::fprintf(stderr, "%s flag redefined: %s\n", name_.c_str(), name.c_str());
    std::abort();
  }
  // The default text is taken from the value as it stands now, so the storage must already hold
  // the default.
  formal_.emplace(name, Option{name, usage, value, value->String()});
}

OptionValue* OptionSet::VarOwned(std::unique_ptr<OptionValue> value, const std::string& name,
                                 const std::string& usage) {
  OptionValue* raw = value.get();
  owned_.push_back(std::move(value));
  Var(raw, name, usage);
  return raw;
}

bool* OptionSet::Bool(bool* storage, const std::string& name, bool value,
                      const std::string& usage) {
  auto v = std::make_unique<SwitchValue>(storage);
  // Fetched before v is moved away. With no caller storage it points into the heap object that
  // owned_ keeps, so it lives as long as the set.
  bool* p = v->storage();
  *p = value;
  VarOwned(std::move(v), name, usage);
  return p;
}

std::uint64_t* OptionSet::Uint64(std::uint64_t* storage, const std::string& name,
                                 std::uint64_t value, const std::string& usage) {
  auto v = std::make_unique<Uint64Value>(storage);
  std::uint64_t* p = v->storage();
  *p = value;
  VarOwned(std::move(v), name, usage);
  return p;
}

std::string* OptionSet::String(std::string* storage, const std::string& name,
                               const std::string& value, const std::string& usage) {
  auto v = std::make_unique<TextValue>(storage);
  std::string* p = v->storage();
  *p = value;
  VarOwned(std::move(v), name, usage);
  return p;
}

result::Error OptionSet::Set(const std::string& name, const std::string& text) {
  auto it = formal_.find(name);
  if (it == formal_.end()) return result::Error::New("no such flag -" + name);
  // A rejected text leaves the marks as they were, though a number or switch has by then taken the
  // failed parse's value.
  if (auto err = it->second.Value->Set(text)) return err;
  state_.actual.insert(name);
  return {};
}

result::Error OptionSet::Parse(const std::vector<std::string>& args) {
  // Marked first, so a failed parse also counts as parsed. Names set by earlier parses stay in
  // state_.actual.
  state_.parsed = true;
  std::size_t i = 0;
  // Keeps the arguments from i on as the remainder. A syntax error comes before i moves, so the
  // bad argument is still among them; later failures have already passed it.
  auto fail = [&](std::string message) {
    state_.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return result::Error::New(std::move(message));
  };
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // "--" ends the options and is consumed
        i++;
        break;
      }
    }
    std::string_view name = std::string_view(s).substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    i++;
    bool hasValue = false;
    std::string value;
    // A "=" ends the name only after its first character.
    if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      hasValue = true;
      name = name.substr(0, eq);
    }
    std::string key(name);
    auto it = formal_.find(key);
    if (it == formal_.end()) return fail("flag provided but not defined: -" + key);
    OptionValue* v = it->second.Value;
    if (v->isSwitch()) {
      if (hasValue) {
        if (auto err = v->Set(value)) {
          return fail(fmt::format("invalid boolean value {} for -{}: {}", quote::Quote(value), key,
                                  err.message()));
        }
      } else if (auto err = v->Set("true")) {
        return fail(fmt::format("invalid boolean flag {}: {}", key, err.message()));
      }
    } else {
      // The next argument is taken whatever it looks like, so "-s -v" gives s the text "-v", and
      // even "--" can be a value.
      if (!hasValue && i < args.size()) {
        hasValue = true;
        value = args[i++];
      }
      if (!hasValue) return fail("flag needs an argument: -" + key);
      if (auto err = v->Set(value)) {
        return fail(fmt::format("invalid value {} for flag -{}: {}", quote::Quote(value), key,
                                err.message()));
      }
    }
    state_.actual.insert(std::move(key));
  }
  state_.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

const Option* OptionSet::Lookup(const std::string& name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

void OptionSet::Visit(const std::function<void(const Option&)>& fn) const {
  // Set and Parse add only names found in formal_, which never loses entries, so the lookup
  // succeeds; a restored state must come from a set with the same options.
  for (const auto& name : state_.actual) fn(formal_.at(name));
}

void OptionSet::VisitAll(const std::function<void(const Option&)>& fn) const {
  for (const auto& [name, option] : formal_) fn(option);
}

}  // namespace config
