// Error values and results: every fallible operation of bw-dump returns its
// result together with an error value, or an error value alone.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace result {

// Error is either "no error" (the default) or an error carrying a message.
// The message may be empty: having an error and its text are separate.
class Error {
 public:
  Error() = default;

  // An error whose text is `message`.
  static Error New(std::string message) {
    Error e;
    e.has_ = true;
    e.message_ = std::move(message);
    return e;
  }

  // True when this value is an error.
  explicit operator bool() const { return has_; }
  bool ok() const { return !has_; }

  // The error's text; empty when there is no error.
  const std::string& message() const { return message_; }

  // A new error whose text is `context` followed by this error's text.
  Error Wrap(std::string_view context) const { return New(std::string(context) + message_); }

  friend bool operator==(const Error& a, const Error& b) {
    return a.has_ == b.has_ && a.message_ == b.message_;
  }

 private:
  bool has_ = false;
  std::string message_;
};

// A value together with an error. When `err` is set, `value` holds whatever
// the operation documents for that case (often a default value).
template <typename T>
struct Result {
  T value{};
  Error err;
};

}  // namespace result
