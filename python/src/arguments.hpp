#pragma once

// Keyword arguments checked against the operations' option declarations, as the command checks
// its options: a value of the wrong type is a TypeError, a value the declaration refuses a
// ValueError, each naming the function and the argument and giving the declaration's reason.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "module.hpp"
#include "quarn/ops/options.hpp"
#include "quarn/runtime/profile/percent.hpp"

namespace quarn_python {

// The name of `value`'s type, for messages that never print the value itself.
[[nodiscard]] std::string type_name(py::handle value);

// The keyword argument of a declared option, with the declared default: the stub's default (which
// the stub test compares with the module's) thus comes from the declaration too. REQUIRES: the
// option has a default.
[[nodiscard]] py::arg_v declared_argument(const quarn_ops::OptionSpec& spec);

// An Unsigned option: an integer (anything with __index__, but not a bool) in the declared range.
[[nodiscard]] std::uint64_t unsigned_argument(py::handle value, const quarn_ops::OptionSpec& spec,
                                              std::string_view function);

// The worker threads `threads` asks for: 0 for every hardware thread, capped at the hardware's.
[[nodiscard]] unsigned threads_argument(py::handle value, std::string_view function);

// A Percent option: an int, a finite float (as the shortest decimal that round-trips it: 0.3 is
// exactly 0.3) or a str in the command's notation.
[[nodiscard]] quarn_runtime::Percent percent_argument(py::handle value,
                                                      const quarn_ops::OptionSpec& spec,
                                                      std::string_view function);

// A text argument.
[[nodiscard]] std::string text_argument(py::handle value, std::string_view function,
                                        std::string_view argument);

// A Word option as the index of its word: the word as a str, or a value of the enum `Enum` whose
// number is that index (a member pybind11 knows).
[[nodiscard]] std::size_t word_index(py::handle value, const quarn_ops::OptionSpec& spec,
                                     std::string_view function, bool is_enum);

template <class Enum>
Enum word_argument(py::handle value, const quarn_ops::OptionSpec& spec, std::string_view function) {
  const bool is_enum =
      py::detail::get_type_info(typeid(Enum)) != nullptr && py::isinstance<Enum>(value);
  return static_cast<Enum>(word_index(value, spec, function, is_enum));
}

}  // namespace quarn_python
