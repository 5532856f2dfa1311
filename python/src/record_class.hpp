#pragma once

// A C++ record as a Python class: its fields are attributes of the same names, it is constructed
// with the fields as keyword (or positional, in field order) arguments, it has a repr in the form
// `Name(field=value, ...)` (`Outer.Name(...)` for a variant nested in its sum type), compares with
// == as the C++ record does, and pickles as the tuple of its fields. List and dict fields are
// copied on each access (assign the whole field to change it), as pybind11's standard-library
// conversions do.
//
//   RecordClass<quarn_compiler::Layout>(module, "Layout", "How a tensor is distributed.")
//       .field("tensor", &quarn_compiler::Layout::tensor)
//       .field("tiles", &quarn_compiler::Layout::tiles)
//       .finish();

#include <pybind11/pybind11.h>

#include <concepts>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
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

  // A field whose C++ type has no Python form of its own (a shared row of words, say), shown as
  // the `Value` that `getter` returns and stored from one through `setter`.
  template <class Value>
  RecordClass& property(const char* name, Value (*getter)(const T&), void (*setter)(T&, Value),
                        const char* doc = "") {
    class_.def_property(name, getter, setter, doc);
    fields_->push_back(
        {name, [getter](const T& record) { return py::cast(getter(record)); },
         [setter](T& record, py::handle value) { setter(record, py::cast<Value>(value)); }});
    return *this;
  }

  // The variant member of a sum type: read as the nested record it holds (edits to that record
  // reach this one), stored from any of its alternatives. Unlike field(), it needs no default
  // constructor of the variant, which a variant whose first alternative has default member
  // initializers and is nested in this record does not have.
  template <class... Alternatives>
  RecordClass& variant_field(const char* name, std::variant<Alternatives...> T::*member,
                             const char* doc = "") {
    using Variant = std::variant<Alternatives...>;
    const std::string field_name = name;
    const auto store = [member, field_name](T& record, py::handle value) {
      const bool stored = ((py::isinstance<Alternatives>(value)
                                ? (record.*member = py::cast<const Alternatives&>(value), true)
                                : false) ||
                           ...);
      if (!stored) throw py::type_error(cannot_hold(field_name, value));
    };
    class_.def_property(
        name, [member](const T& record) -> const Variant& { return record.*member; }, store, doc);
    fields_->push_back(
        {name, [member](const T& record) { return py::cast(record.*member); }, store});
    return *this;
  }

  // The record the constructor and unpickling start from before setting fields: `T{}`, or what
  // `make` returns for a record without a default constructor.
  RecordClass& starting_from(T (*make)()) {
    start_ = make;
    return *this;
  }

  // The class, for methods and properties beyond the fields.
  py::class_<T>& python_class() { return class_; }

  // Adds the constructor, repr, equality and pickling; call once, after the last field.
  py::class_<T>& finish() {
    const auto fields = fields_;
    const auto start = start_;
    class_.def(py::init([fields, start](const py::args& args, const py::kwargs& kwargs) {
                 T record = start();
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
      std::string text = std::string(py::str(self.get_type().attr("__qualname__"))) + "(";
      const T& record = py::cast<const T&>(self);
      for (std::size_t i = 0; i < fields->size(); ++i) {
        if (i != 0) text += ", ";
        text += (*fields)[i].name + "=" + std::string(py::repr((*fields)[i].get(record)));
      }
      return text + ")";
    });
    if constexpr (std::equality_comparable<T>) {
      class_.def(
          "__eq__", [](const T& left, const T& right) { return left == right; }, py::is_operator());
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
        [fields, start](const py::tuple& state) {
          if (state.size() != fields->size())
            throw py::value_error("pickled record of another shape");
          T record = start();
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

  static std::string cannot_hold(const std::string& name, py::handle value) {
    std::string shown = py::repr(value);
    if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
    return "field " + name + " cannot hold " + shown + " (" +
           std::string(py::str(value.get_type().attr("__name__"))) + ")";
  }

  static void set(const std::vector<Field>& fields, T& record, const std::string& name,
                  py::handle value) {
    for (const auto& field : fields) {
      if (field.name != name) continue;
      try {
        field.set(record, value);
      } catch (const py::cast_error&) {
        throw py::type_error(cannot_hold(name, value));
      }
      return;
    }
    throw py::type_error("no field named " + name);
  }

  static T default_record() {
    if constexpr (requires { T{}; }) {
      return T{};
    } else {
      throw std::logic_error("a record without a default constructor needs starting_from");
    }
  }

  py::class_<T> class_;
  std::shared_ptr<std::vector<Field>> fields_;
  T (*start_)() = &default_record;
};

}  // namespace quarn_python
