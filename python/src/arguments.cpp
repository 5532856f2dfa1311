/*
 * Turns Python keyword arguments into the option values the operations take, each through the
 * quarn_ops parser or checker of its declaration, so a Python call and the command accept the same
 * values and refuse others with the same reasons. Each converter first checks the Python type and
 * raises TypeError on a mismatch. It then hands text or a number to the declaration's check and
 * raises ValueError with that check's reason, prefixed by the function and the argument name.
 */
#include "arguments.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace quarn_python {

std::string type_name(py::handle value) {
  return py::str(value.get_type().attr("__name__"));
}

// The default text goes through the same parser as command input, and `.value()` takes for granted
// that the declaration's own default parses.
py::arg_v declared_argument(const quarn_ops::OptionSpec& spec) {
  // Declared names are string literals, so their data ends in a null character.
  const py::arg name(spec.name.data());
  if (spec.kind == quarn_ops::OptionKind::Unsigned) {
    return name = py::int_(quarn_ops::parse_unsigned(spec, spec.default_text).value());
  }
  return name = py::str(std::string(spec.default_text));
}

std::uint64_t unsigned_argument(py::handle value, const quarn_ops::OptionSpec& spec,
                                std::string_view function) {
  // A bool is an int to Python, but never a count or an address.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(
        fmt::format("{}: {} must be an integer, not {}", function, spec.name, type_name(value)));
  }
  // PyNumber_Index calls __index__; a null result means that call raised, and error_already_set
  // carries the pending Python exception up unchanged.
  const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  // The error return of PyLong_AsUnsignedLongLong is also a valid value (2**64 - 1), so only
  // PyErr_Occurred tells a real overflow or negative number apart from it.
  const unsigned long long given = PyLong_AsUnsignedLongLong(number.ptr());
  const bool in_range = PyErr_Occurred() == nullptr;
  // Negative, or past 64 bits: shown as Python writes it (cut when long).
  if (!in_range) PyErr_Clear();
  // Example: with `hex` set, 4096 is shown as 0x1000; -1 is out of range, shown as -1 and passed
  // with in_range false, so check_unsigned can refuse it using that text.
  const std::string shown = !in_range  ? std::string(py::str(number))
                            : spec.hex ? fmt::format("0x{:x}", given)
                                       : std::to_string(given);
  auto checked = quarn_ops::check_unsigned(spec, given, shown, in_range);
  if (!checked) {
    throw py::value_error(fmt::format("{}: {} {}", function, spec.name, checked.error().reason()));
  }
  return *checked;
}

unsigned threads_argument(py::handle value, std::string_view function) {
  return quarn_ops::worker_threads(unsigned_argument(value, quarn_ops::option::THREADS, function));
}

quarn_runtime::Percent percent_argument(py::handle value, const quarn_ops::OptionSpec& spec,
                                        std::string_view function) {
  std::string text;
  bool exponent = false;
  // Each branch only fills `text`. A bool leaves it empty and so meets the TypeError below, while
  // an empty str passes that check and is refused by parse_percent with its own reason.
  if (PyBool_Check(value.ptr())) {
    // A bool is not a percentage.
  } else if (PyLong_Check(value.ptr())) {
    text = py::str(value);
  } else if (PyFloat_Check(value.ptr())) {
    const double number = PyFloat_AsDouble(value.ptr());
    // The shortest text that reads back as the same double, as Python's repr writes it.
    text = fmt::format("{}", number);
    // Only finite floats set `exponent`, since their shortest text can take exponent form such as
    // 1e-05; nan and inf leave it false.
    exponent = std::isfinite(number);
  } else if (py::isinstance<py::str>(value)) {
    text = value.cast<std::string>();
  }
  if (text.empty() && !py::isinstance<py::str>(value)) {
    throw py::type_error(fmt::format("{}: {} must be a number or a str such as \"2.5\", not {}",
                                     function, spec.name, type_name(value)));
  }
  auto percent = quarn_ops::parse_percent(spec, text, exponent);
  if (!percent) {
    throw py::value_error(fmt::format("{}: {} {}", function, spec.name, percent.error().reason()));
  }
  return *percent;
}

std::size_t word_index(py::handle value, const quarn_ops::OptionSpec& spec,
                       std::string_view function, bool is_enum) {
  // A str is looked up among the declared words; an enum member is reduced to its number, which is
  // the index once it is checked against the number of words.
  if (py::isinstance<py::str>(value)) {
    const auto index = quarn_ops::parse_word(spec, value.cast<std::string>());
    if (!index) {
      throw py::value_error(fmt::format("{}: {} {}", function, spec.name, index.error().reason()));
    }
    return *index;
  }
  if (is_enum) {
    const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    // PyLong_AsSize_t fails on negatives and overflow; a failure and an index past the last word
    // both end in the same ValueError, after the pending Python error is cleared.
    const auto index = PyLong_AsSize_t(number.ptr());
    if (PyErr_Occurred() == nullptr && index < spec.words.size()) return index;
    PyErr_Clear();
    throw py::value_error(fmt::format("{}: {} {} is not a value of its enum", function, spec.name,
                                      std::string(py::str(number))));
  }
  // Any other type, including a plain int when `is_enum` is false, is a TypeError that lists the
  // accepted words.
  throw py::type_error(fmt::format("{}: {} must be one of {}, not {}", function, spec.name,
                                   fmt::join(spec.words, ", "), type_name(value)));
}

std::string text_argument(py::handle value, std::string_view function, std::string_view argument) {
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error(
        fmt::format("{}: {} must be a str, not {}", function, argument, type_name(value)));
  }
  return value.cast<std::string>();
}

}  // namespace quarn_python
