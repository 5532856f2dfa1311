#pragma once

// A C++ record as a Python class: its fields are attributes of the same names, it is constructed
// with the fields as keyword (or positional, in field order) arguments, it has a repr in the form
// `Name(field=value, ...)`, compares with == as the C++ record does, and pickles as the tuple of
// its fields. List and dict fields are copied on each access (assign the whole field to change
// it), as pybind11's standard-library conversions do.
//
//   RecordClass<quarn_compiler::Layout>(module, "Layout", "How a tensor is distributed.")
//       .field("tensor", &quarn_compiler::Layout::tensor)
//       .field("tiles", &quarn_compiler::Layout::tiles)
//       .finish();

#include <pybind11/pybind11.h>

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quarn_python {

namespace py = pybind11;

template <class T>
class RecordClass {
 public:
  RecordClass(py::handle scope, const char* name, const char* doc)
      : class_(scope, name, doc), fields_(std::make_shared<std::vector<Field>>()) {}

  template <class Value>
  RecordClass& field(const char* name, Value T::*member, const char* doc = "") {
    class_.def_readwrite(name, member, doc);
    fields_->push_back(
        {name, [member](const T& record) { return py::cast(record.*member); },
         [member](T& record, py::handle value) { record.*member = py::cast<Value>(value); }});
    return *this;
  }

  // The class, for methods and properties beyond the fields.
  py::class_<T>& python_class() { return class_; }

  // Adds the constructor, repr, equality and pickling; call once, after the last field.
  py::class_<T>& finish() {
    const auto fields = fields_;
    class_.def(py::init([fields](const py::args& args, const py::kwargs& kwargs) {
                 T record{};
                 if (args.size() > fields->size()) {
                   throw py::type_error("too many positional arguments");
                 }
                 for (std::size_t i = 0; i < args.size(); ++i) {
                   set(*fields, record, (*fields)[i].name, args[i]);
                 }
                 for (const auto& [key, value] : kwargs) {
                   set(*fields, record, py::cast<std::string>(key), value);
                 }
                 return record;
               }),
               "Builds the record from its fields, by keyword or in field order; fields not "
               "given keep their defaults.");
    class_.def("__repr__", [fields](const py::object& self) {
      std::string text = std::string(py::str(self.get_type().attr("__name__"))) + "(";
      const T& record = py::cast<const T&>(self);
      for (std::size_t i = 0; i < fields->size(); ++i) {
        if (i != 0) text += ", ";
        text += (*fields)[i].name + "=" + std::string(py::repr((*fields)[i].get(record)));
      }
      return text + ")";
    });
    if constexpr (std::equality_comparable<T>) {
      class_.def(
          "__eq__", [](const T& left, const T& right) { return left == right; },
          py::is_operator());
      class_.def(
          "__ne__", [](const T& left, const T& right) { return !(left == right); },
          py::is_operator());
    }
    class_.def(py::pickle(
        [fields](const T& record) {
          py::tuple state(fields->size());
          for (std::size_t i = 0; i < fields->size(); ++i) state[i] = (*fields)[i].get(record);
          return state;
        },
        [fields](const py::tuple& state) {
          if (state.size() != fields->size()) throw py::value_error("pickled record of another shape");
          T record{};
          for (std::size_t i = 0; i < fields->size(); ++i) (*fields)[i].set(record, state[i]);
          return record;
        }));
    class_.def("__copy__", [](const T& record) { return T(record); });
    class_.def("__deepcopy__", [](const T& record, const py::dict&) { return T(record); });
    return class_;
  }

 private:
  struct Field {
    std::string name;
    std::function<py::object(const T&)> get;
    std::function<void(T&, py::handle)> set;
  };

  static void set(const std::vector<Field>& fields, T& record, const std::string& name,
                  py::handle value) {
    for (const auto& field : fields) {
      if (field.name != name) continue;
      try {
        field.set(record, value);
      } catch (const py::cast_error&) {
        std::string shown = py::repr(value);
        if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
        throw py::type_error("field " + name + " cannot hold " + shown + " (" +
                             std::string(py::str(value.get_type().attr("__name__"))) + ")");
      }
      return;
    }
    throw py::type_error("no field named " + name);
  }

  py::class_<T> class_;
  std::shared_ptr<std::vector<Field>> fields_;
};

}  // namespace quarn_python
