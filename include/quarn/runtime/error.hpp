#pragma once

#include <expected>
#include <iosfwd>
#include <string>
#include <utility>

namespace quarn_runtime {

// The error of runtime planners: one message text. Errors of compiler and exchange operations
// that a planner calls pass through as their display text.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  [[nodiscard]] const std::string& message() const noexcept { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return fail("no room");`.
[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

std::ostream& operator<<(std::ostream& out, const Error& error);

}  // namespace quarn_runtime
