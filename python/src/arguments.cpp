#include "arguments.hpp"

#include <fmt/format.h>

#include <limits>

namespace quarn_python {
namespace {

std::string type_name(py::handle value) {
  return py::str(value.get_type().attr("__name__"));
}

}  // namespace

std::uint64_t unsigned_argument(py::handle value, std::string_view function,
                                std::string_view argument, std::uint64_t min, std::uint64_t max,
                                bool hex) {
  // A bool is an int to Python, but never a count or an address.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(
        fmt::format("{}: {} must be an integer, not {}", function, argument, type_name(value)));
  }
  const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  const std::string range =
      hex ? fmt::format("0x{:x} to 0x{:x}", min, max) : fmt::format("{} to {}", min, max);
  const unsigned long long given = PyLong_AsUnsignedLongLong(number.ptr());
  if (PyErr_Occurred() != nullptr) {
    // Negative, or past 64 bits.
    PyErr_Clear();
    throw py::value_error(fmt::format("{}: {} {} is not a number from {}", function, argument,
                                      std::string(py::str(number)), range));
  }
  if (given < min || given > max) {
    throw py::value_error(fmt::format("{}: {} {} is not a number from {}", function, argument,
                                      hex ? fmt::format("0x{:x}", given) : std::to_string(given),
                                      range));
  }
  return given;
}

unsigned threads_argument(py::handle value, std::string_view function) {
  return worker_threads(static_cast<unsigned>(
      unsigned_argument(value, function, "threads", 0, std::numeric_limits<unsigned>::max())));
}

double non_negative_argument(py::handle value, std::string_view function,
                             std::string_view argument) {
  if (PyBool_Check(value.ptr()) || (!PyFloat_Check(value.ptr()) && !PyIndex_Check(value.ptr()) &&
                                    !py::hasattr(value, "__float__"))) {
    throw py::type_error(
        fmt::format("{}: {} must be a number, not {}", function, argument, type_name(value)));
  }
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  if (!(number >= 0)) {
    throw py::value_error(fmt::format("{}: {} {} is not a number of 0 or more", function, argument,
                                      std::string(py::repr(value))));
  }
  return number;
}

}  // namespace quarn_python
