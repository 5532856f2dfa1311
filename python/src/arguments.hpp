#pragma once

// The command's option checks for keyword arguments: a value of the wrong type is a TypeError, a
// number out of the option's range a ValueError, each naming the function and the argument.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "module.hpp"

namespace quarn_python {

// An integer from `min` to `max` (anything with __index__, but not a bool). `hex` shows the range
// in hexadecimal, as addresses are written.
[[nodiscard]] std::uint64_t unsigned_argument(py::handle value, std::string_view function,
                                              std::string_view argument, std::uint64_t min,
                                              std::uint64_t max, bool hex = false);

// The thread count the `threads` argument asks for: 0 for every hardware thread, else that many.
[[nodiscard]] unsigned threads_argument(py::handle value, std::string_view function);

// A real number at least 0.
[[nodiscard]] double non_negative_argument(py::handle value, std::string_view function,
                                           std::string_view argument);

// One of `words` (case matters), or a value of the enum `Enum` when pybind11 knows it.
template <class Enum>
Enum word_argument(py::handle value, std::string_view function, std::string_view argument,
                   const std::vector<std::pair<std::string, Enum>>& words) {
  std::string names;
  for (const auto& [word, member] : words) names += (names.empty() ? "" : ", ") + word;
  if (py::isinstance<py::str>(value)) {
    const auto text = value.cast<std::string>();
    for (const auto& [word, member] : words) {
      if (word == text) return member;
    }
    throw py::value_error(std::string(function) + ": " + std::string(argument) + " \"" + text +
                          "\" is not one of " + names);
  }
  if (py::detail::get_type_info(typeid(Enum)) != nullptr && py::isinstance<Enum>(value)) {
    return value.cast<Enum>();
  }
  throw py::type_error(std::string(function) + ": " + std::string(argument) + " must be one of " +
                       names + ", not " + std::string(py::str(value.get_type().attr("__name__"))));
}

}  // namespace quarn_python
