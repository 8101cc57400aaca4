// Errors travel as values: each layer that passes one on wraps it as
// "context: inner", so the final text reads outermost context first.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace protolab {

class [[nodiscard]] Error {
 public:
  // The empty error: success.
  Error() = default;

  static Error New(std::string message) { return Error(std::move(message)); }

  // Returns "context: inner". Wrapping success stays success.
  Error Wrap(std::string_view context) const {
    if (!failed_) return Error();
    std::string text(context);
    text += ": ";
    text += message_;
    return Error(std::move(text));
  }

  explicit operator bool() const { return failed_; }
  const std::string& Message() const { return message_; }

 private:
  explicit Error(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

// A value or the error that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return std::holds_alternative<T>(state_); }
  const Error& error() const {
    static const Error kNone;
    return ok() ? kNone : std::get<Error>(state_);
  }
  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace protolab
