#pragma once

// A list argument converted as pybind11 converts a list to a std::vector, that also keeps the
// element objects the caller passed, so that a check can tell the same list of unchanged records
// from a new one (see model_checks.hpp). Its signature reads `List[T]`, as the vector's does.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <utility>
#include <vector>

namespace quarn_python {

template <class T>
struct ObjectList {
  std::vector<T> values;
  std::vector<pybind11::object> objects;  // the caller's elements, in order
};

}  // namespace quarn_python

namespace pybind11::detail {

template <class T>
struct type_caster<quarn_python::ObjectList<T>> {
  PYBIND11_TYPE_CASTER(quarn_python::ObjectList<T>,
                       const_name("List[") + make_caster<T>::name + const_name("]"));

  bool load(handle source, bool convert) {
    make_caster<std::vector<T>> values;
    if (!values.load(source, convert)) return false;
    value.values = cast_op<std::vector<T>&&>(std::move(values));
    value.objects.clear();
    for (auto item : reinterpret_borrow<sequence>(source)) {
      value.objects.push_back(reinterpret_borrow<object>(item));
    }
    return true;
  }

  static handle cast(const quarn_python::ObjectList<T>& list, return_value_policy policy,
                     handle parent) {
    return make_caster<std::vector<T>>::cast(list.values, policy, parent);
  }
};

}  // namespace pybind11::detail
