#pragma once

// The self-check harness: a static catalogue of named checks, assertions that stop a check with a
// readable message, and a runner with name filters, listing and worker threads.
//
// A check is a function of no arguments that passes by returning normally. It fails when one of
// the assertions below throws `CheckFailure`, or when anything else escapes it; either way only
// that check fails and the others still run.

#include <concepts>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <ranges>
#include <source_location>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quarn_selfcheck {

// One catalogue entry: a registered name, the body, and where the body is defined. The
// catalogue builds its entries from checks.def; elsewhere, define one where its body is written:
//   const Check name_of_check{"section::tests::name_of_check", [] { ... }};
struct Check {
  std::string_view name;
  void (*body)();
  std::source_location location;

  constexpr Check(std::string_view registered_name, void (*check_body)(),
                  std::source_location where = std::source_location::current()) noexcept
      : name(registered_name), body(check_body), location(where) {}
};

// What an assertion throws: the text the report shows for the failed check.
class CheckFailure {
 public:
  explicit CheckFailure(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

namespace detail {

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

[[noreturn]] void fail_at(std::string message, const std::source_location& where);

}  // namespace detail

// Debug text of a compared value: its stream operator, or its elements for a list.
template <class T>
std::string debug_string(const T& value) {
  using Plain = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<Plain, std::string> || std::is_same_v<Plain, std::string_view> ||
                std::is_same_v<Plain, const char*>) {
    std::ostringstream out;
    out << '"' << value << '"';
    return out.str();
  } else if constexpr (std::is_same_v<Plain, std::uint8_t> || std::is_same_v<Plain, std::int8_t>) {
    return std::to_string(static_cast<int>(value));
  } else if constexpr (std::is_same_v<Plain, bool>) {
    return value ? "true" : "false";
  } else if constexpr (detail::IsOptional<Plain>::value) {
    return value ? "Some(" + debug_string(*value) + ")" : std::string("None");
  } else if constexpr (detail::IsPair<Plain>::value) {
    return "(" + debug_string(value.first) + ", " + debug_string(value.second) + ")";
  } else if constexpr (detail::Streamable<Plain>) {
    std::ostringstream out;
    out << value;
    return out.str();
  } else if constexpr (std::ranges::input_range<Plain>) {
    std::string text = "[";
    bool first = true;
    for (const auto& item : value) {
      if (!first) text += ", ";
      first = false;
      text += debug_string(item);
    }
    return text + "]";
  } else {
    return "<value without debug form>";
  }
}

// Fails the check unless `left == right`; the report shows both values.
template <class Left, class Right>
void expect_eq(const Left& left, const Right& right,
               std::source_location where = std::source_location::current()) {
  if (left == right) return;
  detail::fail_at("assertion `left == right` failed\n  left: " + debug_string(left) +
                      "\n right: " + debug_string(right),
                  where);
}

// Fails the check with its own sentence, such as "expected fused compute phase".
[[noreturn]] inline void stop(std::string sentence,
                              std::source_location where = std::source_location::current()) {
  detail::fail_at(std::move(sentence), where);
}

// Text of an error value: its `message()` when it has one.
template <class Error>
std::string error_text(const Error& error) {
  if constexpr (requires { error.message(); }) {
    return std::string(error.message());
  } else {
    return debug_string(error);
  }
}

// The value of a planner's result; an error fails the check with the planner's message.
template <class T, class Error>
T unwrap(std::expected<T, Error> result,
         std::source_location where = std::source_location::current()) {
  if (!result) detail::fail_at(error_text(result.error()), where);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The error of a result that was expected to fail; success fails the check.
template <class T, class Error>
Error unwrap_error(std::expected<T, Error> result,
                   std::source_location where = std::source_location::current()) {
  if (result) detail::fail_at("expected an error, but the operation succeeded", where);
  return std::move(result.error());
}

// Fails the check with "assertion failed: " and the condition's text unless it holds.
#define QUARN_ASSERT(condition)                                                 \
  do {                                                                          \
    if (!(condition)) ::quarn_selfcheck::stop("assertion failed: " #condition); \
  } while (false)

// Runs the harness over `catalogue` with the command-line arguments `args` (without the program
// name), writing the report to `out` and usage errors to `err`. Returns the process exit status:
// 0 when every selected check passed, 1 when one failed, 2 for a command line that cannot be
// parsed or a listing that could not be written.
[[nodiscard]] int run(std::span<const Check* const> catalogue,
                      std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace quarn_selfcheck
