#pragma once

// A C++ record as a Python class: its fields are attributes of the same names, it is constructed
// with the fields as keyword (or positional, in field order) arguments, it has a repr in the form
// `Name(field=value, ...)` (`Outer.Name(...)` for a variant nested in its sum type; long lists
// show their first and last entries only, see bounded_repr.hpp), compares with
// == as the C++ record does, and pickles as the tuple of its fields.
//
// What a field read hands out is the caller's, by one rule: a field that holds one record is a
// view of it, which keeps its owner alive and whose edits reach the owner (the record's storage
// lives as long as the owner, and assigning the field assigns into it); every other field (lists,
// dicts, optionals, the value of a sum type, enums, texts, numbers) is read as a copy, so that no
// assignment to the owner can free or retype what a Python object still refers to. Change such a
// field by assigning it whole.
//
//   RecordClass<quarn_compiler::Layout>(module, "Layout", "How a tensor is distributed.")
//       .field("tensor", &quarn_compiler::Layout::tensor)
//       .field("tiles", &quarn_compiler::Layout::tiles)
//       .finish();

#include <pybind11/pybind11.h>

#include "bounded_repr.hpp"
#include "record_changes.hpp"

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

// Whether a field of type `Value` is handed out as a view: a class that pybind11 knows (a record),
// neither an enum nor a standard-library container, optional or variant, which convert by copy.
template <class Value>
inline constexpr bool is_view =
    !std::is_enum_v<Value> &&
    std::is_base_of_v<py::detail::type_caster_generic, py::detail::make_caster<Value>>;

template <class T>
class RecordClass {
 public:
  RecordClass(py::handle scope, const char* name, const char* doc)
      : class_(scope, name, doc), fields_(std::make_shared<std::vector<Field>>()) {}

  template <class Value>
  RecordClass& field(const char* name, Value T::*member, const char* doc = "") {
    const auto store = [member](T& record, py::handle value) {
      record.*member = py::cast<Value>(value);
    };
    const auto assign = checked_setter(name, store);
    if constexpr (is_view<Value>) {
      class_.def_property(
          name,
          py::cpp_function([member](const T& record) -> const Value& { return record.*member; },
                           py::return_value_policy::reference_internal),
          assign, doc);
    } else {
      class_.def_property(
          name, [member](const T& record) { return record.*member; }, assign, doc);
    }
    fields_->push_back({name, [member](const T& record) { return py::cast(record.*member); }, store,
                        [member](const T& record) { return bounded_repr(record.*member); }});
    return *this;
  }

  // A field whose C++ type has no Python form of its own (a shared row of words, say), shown as
  // the `Value` that `getter` returns and stored from one through `setter`.
  template <class Value>
  RecordClass& property(const char* name, Value (*getter)(const T&), void (*setter)(T&, Value),
                        const char* doc = "") {
    const auto store = [setter](T& record, py::handle value) {
      setter(record, py::cast<Value>(value));
    };
    class_.def_property(name, getter, checked_setter(name, store), doc);
    fields_->push_back({name, [getter](const T& record) { return py::cast(getter(record)); }, store,
                        [getter](const T& record) { return bounded_repr(getter(record)); }});
    return *this;
  }

  // The variant member of a sum type: read as a copy of the nested record it holds, stored from
  // any of its alternatives. Unlike field(), it needs no default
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
    // A copy: assigning another alternative would otherwise retype what a view refers to.
    class_.def_property(
        name, [member](const T& record) -> Variant { return record.*member; }, store, doc);
    fields_->push_back({name, [member](const T& record) { return py::cast(record.*member); }, store,
                        [member](const T& record) { return bounded_repr(record.*member); }});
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
        text += (*fields)[i].name + "=" + (*fields)[i].repr(record);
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
    std::function<std::string(const T&)> repr;
  };

  // A setter of any object that names only its type when `store` cannot convert it: pybind11's
  // own message would print the whole record, which may be a whole chip's model.
  template <class Store>
  static auto checked_setter(const char* name, Store store) {
    return [store, field_name = std::string(name)](T& record, py::handle value) {
      ++record_changes;
      try {
        store(record, value);
      } catch (const py::cast_error&) {
        throw py::type_error(cannot_hold(field_name, value));
      } catch (const py::reference_cast_error&) {  // None given for a record
        throw py::type_error(cannot_hold(field_name, value));
      }
    };
  }

  // Names the value's type, never its repr, which may be a whole chip's model.
  static std::string cannot_hold(const std::string& name, py::handle value) {
    return "field " + name + " cannot hold a value of type " +
           std::string(py::str(value.get_type().attr("__name__")));
  }

  static void set(const std::vector<Field>& fields, T& record, const std::string& name,
                  py::handle value) {
    for (const auto& field : fields) {
      if (field.name != name) continue;
      try {
        field.set(record, value);
      } catch (const py::cast_error&) {
        throw py::type_error(cannot_hold(name, value));
      } catch (const py::reference_cast_error&) {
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
