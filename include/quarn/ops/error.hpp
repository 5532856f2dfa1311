#pragma once

// The one error of the operations under the command and the Python module. Its kind decides how a
// face reports it: the command's exit status (`exit_status`), Python's exception class. The other
// fields say where and what: the input or output it concerns (a file's path on the command line, a
// model's argument name in Python; empty when the fault is in no input), the JSON pointer inside
// it, the reason, and the whole text a face shows.

#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quarn/io/error.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_ops {

enum class ErrorKind {
  // An option or argument out of its range or of the wrong form.
  Usage,
  // An input that is not what its format says, or that does not fit the input it goes with.
  Input,
  // A planner refused inputs that are well formed.
  Refused,
  // Reading or writing a file failed; `system_error` holds the errno.
  Io,
  // The inputs are too large for this machine.
  OutOfMemory,
};

std::ostream& operator<<(std::ostream& out, ErrorKind kind);

class Error {
 public:
  Error(ErrorKind kind, std::string input, std::string pointer, std::string reason,
        std::string message)
      : kind_(kind),
        input_(std::move(input)),
        pointer_(std::move(pointer)),
        reason_(std::move(reason)),
        message_(std::move(message)) {}

  // "{input}: {pointer}: {reason}" (or without the pointer, or without both when `input` is
  // empty), as the file readers word their errors.
  [[nodiscard]] static Error at(ErrorKind kind, std::string input, std::string pointer,
                                std::string reason);
  // A reader's or writer's error, as an input fault.
  [[nodiscard]] static Error from(const quarn_io::Error& error, ErrorKind kind = ErrorKind::Input);
  // An option out of range: "{reason}", naming no input.
  [[nodiscard]] static Error usage(std::string reason);
  // A planner's refusal of what `input` holds: "{input}: {message}".
  [[nodiscard]] static Error refused(std::string_view input, const quarn_runtime::Error& error);
  // An input that contradicts the one it goes with: "{input} does not fit {companion}: {detail}".
  [[nodiscard]] static Error does_not_fit(std::string_view input, std::string_view companion,
                                          std::string_view detail);
  // "{path}: {action}: {strerror}", such as "out: cannot create directory: Permission denied".
  [[nodiscard]] static Error io(std::string_view path, int system_error, std::string_view action);
  // "{path}: cannot write file: {strerror}" (or "cannot write to standard output: ...").
  [[nodiscard]] static Error cannot_write(std::string_view path, int system_error);

  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& input() const noexcept { return input_; }
  [[nodiscard]] const std::string& pointer() const noexcept { return pointer_; }
  [[nodiscard]] const std::string& reason() const noexcept { return reason_; }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  // The errno of an `Io` error, 0 otherwise.
  [[nodiscard]] int system_error() const noexcept { return system_error_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_;
  std::string input_;
  std::string pointer_;
  std::string reason_;
  std::string message_;
  int system_error_ = 0;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

template <class T>
using Result = std::expected<T, Error>;

// The command's exit status for an error of `kind`: 1 when a planner refused, 2 otherwise.
[[nodiscard]] int exit_status(ErrorKind kind) noexcept;

// `result`'s value, or its io error as an input fault.
template <class T>
[[nodiscard]] Result<T> input(quarn_io::Result<T>&& result) {
  if (!result) return std::unexpected(Error::from(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace quarn_ops
