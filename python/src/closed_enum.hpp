#pragma once

// An enum of the library as a Python enum that refuses values it does not name: pybind11's enums
// are made from any integer (ProfileGranularity(99)), which the library would then meet as a
// value no switch of its handles.

#include <pybind11/pybind11.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarn_python {

namespace py = pybind11;

template <class Enum>
class ClosedEnum {
 public:
  ClosedEnum(py::handle scope, const char* name, const char* doc) : enum_(scope, name, doc) {}

  ClosedEnum& value(const char* name, Enum member) {
    enum_.value(name, member);
    named_.push_back(static_cast<Number>(member));
    return *this;
  }

  // Replaces the constructor and the unpickling with ones that take only the named values; call
  // once, after the last value.
  void finish() {
    const auto checked = [name = enum_.attr("__name__").template cast<std::string>(),
                          named = named_](const py::int_& number) {
      for (const Number value : named) {
        if (py::int_(value).equal(number)) return static_cast<Enum>(value);
      }
      throw py::value_error(py::repr(number).cast<std::string>() + " is not a value of " + name);
    };
    py::delattr(enum_, "__init__");
    py::delattr(enum_, "__setstate__");
    enum_.def(py::init(checked), py::arg("value"));
    // The state is the member's number, as pybind11's own enums pickle it.
    enum_.def(py::pickle([](Enum member) { return py::int_(static_cast<Number>(member)); },
                         [checked](const py::int_& state) { return checked(state); }));
  }

 private:
  using Number = std::underlying_type_t<Enum>;

  py::enum_<Enum> enum_;
  std::vector<Number> named_;
};

}  // namespace quarn_python
