/*
 * Builds operation errors that carry a kind, the input and pointer they concern, a bare reason and
 * a composed message, and prints kinds and errors for diagnostics. Each factory decides how the
 * message is prefixed. `at` joins input and pointer before the reason with ": ", does_not_fit uses
 * a space, and io and cannot_write add an action and the system's text and keep the errno.
 * exit_status maps only Refused to 1 and every other kind to 2.
 */
#include "quarn/ops/error.hpp"

#include <fmt/format.h>

#include <ostream>
#include <system_error>

#include "common/debug_list.hpp"

namespace quarn_ops {

std::ostream& operator<<(std::ostream& out, ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Usage:
      return out << "Usage";
    case ErrorKind::Input:
      return out << "Input";
    case ErrorKind::Refused:
      return out << "Refused";
    case ErrorKind::Io:
      return out << "Io";
    case ErrorKind::OutOfMemory:
      return out << "OutOfMemory";
  }
  // Reached only for a value outside the named enumerators, such as one made by a cast, which
  // prints as "ErrorKind(7)".
  return out << "ErrorKind(" << static_cast<int>(kind) << ')';
}

Error Error::at(ErrorKind kind, std::string input, std::string pointer, std::string reason) {
  std::string message = reason;
  // Prefixes are added from the inside out: input "a.json", pointer "/x" and reason "bad" give
  // "a.json: /x: bad"; an empty part is dropped along with its separator.
  if (!pointer.empty()) message = pointer + ": " + message;
  if (!input.empty()) message = input + ": " + message;
  return {kind, std::move(input), std::move(pointer), std::move(reason), std::move(message)};
}

Error Error::from(const quarn_io::Error& error, ErrorKind kind) {
  return {kind, error.file(), error.pointer(), error.what(), error.message()};
}

Error Error::usage(std::string reason) {
  std::string message = reason;
  return {ErrorKind::Usage, {}, {}, std::move(reason), std::move(message)};
}

Error Error::refused(std::string_view input, const quarn_runtime::Error& error) {
  return at(ErrorKind::Refused, std::string(input), {}, error.message());
}

Error Error::does_not_fit(std::string_view input, std::string_view companion,
                          std::string_view detail) {
  std::string reason = fmt::format("does not fit {}: {}", companion, detail);
  // Unlike `at`, input and reason are joined by a single space: "programs.json does not fit
  // graph.json: detail".
  std::string message = fmt::format("{} {}", input, reason);
  return {ErrorKind::Input, std::string(input), {}, std::move(reason), std::move(message)};
}

Error Error::io(std::string_view path, int system_error, std::string_view action) {
  const std::string text = std::generic_category().message(system_error);
  // The reason is the system's alone, as OSError keeps it apart from the file.
  Error error(ErrorKind::Io, std::string(path), {}, text,
              fmt::format("{}: {}: {}", path, action, text));
  error.system_error_ = system_error;
  return error;
}

Error Error::cannot_write(std::string_view path, int system_error) {
  // "-" names standard output, so its message names the stream rather than a file called "-".
  if (path != "-") return io(path, system_error, "cannot write file");
  const std::string text = std::generic_category().message(system_error);
  Error error(ErrorKind::Io, "-", {}, text,
              fmt::format("cannot write to standard output: {}", text));
  error.system_error_ = system_error;
  return error;
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
  out << "Error(" << error.kind() << ", ";
  return quarn::detail::write_quoted(out, error.message()) << ')';
}

int exit_status(ErrorKind kind) noexcept {
  return kind == ErrorKind::Refused ? 1 : 2;
}

}  // namespace quarn_ops
