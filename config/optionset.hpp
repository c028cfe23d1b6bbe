// The option registry and command-line parser of the configuration library:
// options with typed values, the set/unset record, and the parse of an
// argument list in the single- or double-dash syntax.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.hpp"

namespace config {

// The value behind one option: its current text and assignment from text.
class OptionValue {
 public:
  virtual ~OptionValue() = default;
  // The current value as text.
  virtual std::string String() const = 0;
  // Assigns from `text`; an error when the text is rejected.
  virtual result::Error Set(const std::string& text) = 0;
  // A switch takes no separate argument on the command line.
  virtual bool isSwitch() const { return false; }
};

// Parses a switch spelling ("1", "t", "T", "TRUE", "true", "True" and the
// six false forms). On failure: false and the error "parse error".
result::Result<bool> ParseSwitch(std::string_view text);

// Parses an unsigned 64-bit number: decimal, 0x/0b/0o or leading-0 octal,
// single underscores between digits. Errors: "parse error" (value 0) and
// "value out of range" (value 2^64-1).
result::Result<std::uint64_t> ParseUint64(std::string_view text);

// A switch; stores into the caller's bool, or its own when none is given.
class SwitchValue : public OptionValue {
 public:
  explicit SwitchValue(bool* storage = nullptr) : p_(storage ? storage : &own_) {}
  std::string String() const override { return *p_ ? "true" : "false"; }
  result::Error Set(const std::string& text) override;
  bool isSwitch() const override { return true; }
  bool* storage() const { return p_; }

 private:
  bool own_ = false;
  bool* p_;
};

// An unsigned 64-bit number; a failed Set still stores the parse's result.
class Uint64Value : public OptionValue {
 public:
  explicit Uint64Value(std::uint64_t* storage = nullptr) : p_(storage ? storage : &own_) {}
  std::string String() const override { return std::to_string(*p_); }
  result::Error Set(const std::string& text) override;
  std::uint64_t* storage() const { return p_; }

 private:
  std::uint64_t own_ = 0;
  std::uint64_t* p_;
};

// A text; never rejects.
class TextValue : public OptionValue {
 public:
  explicit TextValue(std::string* storage = nullptr) : p_(storage ? storage : &own_) {}
  std::string String() const override { return *p_; }
  result::Error Set(const std::string& text) override {
    *p_ = text;
    return {};
  }
  std::string* storage() const { return p_; }

 private:
  std::string own_;
  std::string* p_;
};

// One registered option. `DefValue` is the value's text at registration.
struct Option {
  std::string Name;
  std::string Usage;
  OptionValue* Value = nullptr;
  std::string DefValue;
};

// The registry and parser. Errors are returned, never printed, and the set
// never ends the process except on a duplicate registration.
class OptionSet {
 public:
  // What a parse changes: which options count as set, the parsed mark and
  // the positional arguments. Saved and put back whole by the trial pass.
  struct State {
    std::set<std::string> actual;
    bool parsed = false;
    std::vector<std::string> args;
  };

  explicit OptionSet(std::string name) : name_(std::move(name)) {}
  OptionSet(const OptionSet&) = delete;
  OptionSet& operator=(const OptionSet&) = delete;

  const std::string& Name() const { return name_; }

  // Registers `value` (owned by the caller) under `name`. A name registered
  // twice is a programming fault: the process aborts.
  void Var(OptionValue* value, const std::string& name, const std::string& usage);
  // Registers a value the set keeps alive; returns it.
  OptionValue* VarOwned(std::unique_ptr<OptionValue> value, const std::string& name,
                        const std::string& usage);

  // Typed registration: the storage (the set's own when null) takes `value`
  // first; returns the storage.
  bool* Bool(bool* storage, const std::string& name, bool value, const std::string& usage);
  std::uint64_t* Uint64(std::uint64_t* storage, const std::string& name, std::uint64_t value,
                        const std::string& usage);
  std::string* String(std::string* storage, const std::string& name, const std::string& value,
                      const std::string& usage);

  // Assigns `text` to the option `name`; unknown names give "no such flag -NAME",
  // a rejected text the value's own error. On success the option counts as set.
  result::Error Set(const std::string& name, const std::string& text);

  // Parses `args`; the first failure ends the parse and is returned.
  result::Error Parse(const std::vector<std::string>& args);

  // The option `name`, or null.
  const Option* Lookup(const std::string& name) const;
  // Whether the option `name` counts as set.
  bool IsSet(const std::string& name) const { return state_.actual.count(name) != 0; }
  // Calls `fn` for each option that counts as set, in byte order of names.
  void Visit(const std::function<void(const Option&)>& fn) const;
  // Calls `fn` for every registered option, in byte order of names.
  void VisitAll(const std::function<void(const Option&)>& fn) const;

  bool Parsed() const { return state_.parsed; }
  // The arguments left after the last parse.
  const std::vector<std::string>& Args() const { return state_.args; }

  State SaveState() const { return state_; }
  void RestoreState(State state) { state_ = std::move(state); }

 private:
  std::string name_;
  std::map<std::string, Option> formal_;
  std::vector<std::unique_ptr<OptionValue>> owned_;
  State state_;
};

}  // namespace config
