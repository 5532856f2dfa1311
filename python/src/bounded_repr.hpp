#pragma once

// The repr of a record's field that stays short however large the model: a list or dict of more
// than a few entries shows its first three and its last, as NumPy prints a long array
// (`[0, 1, 2, ..., 1471]`), so that printing a whole chip's graph, or an error message that
// quotes one, costs a few lines rather than megabytes.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "text_casters.hpp"

namespace quarn_python {

namespace py = pybind11;

inline constexpr std::size_t shown_at_each_end = 3;

template <class Value>
std::string bounded_repr(const Value& value);
template <class Element>
std::string bounded_repr(const std::vector<Element>& items);
template <class Key, class Mapped>
std::string bounded_repr(const std::map<Key, Mapped>& items);
std::string bounded_repr(const quarn_compiler::Metadata& items);

namespace detail {

template <class Container, class Show>
std::string bounded_sequence(const Container& items, char open, char close, Show show) {
  std::string text(1, open);
  const std::size_t count = items.size();
  const bool cut = count > 2 * shown_at_each_end;
  std::size_t index = 0;
  for (const auto& item : items) {
    const bool shown = !cut || index < shown_at_each_end || index + 1 == count;
    if (shown) {
      if (index != 0) text += ", ";
      text += show(item);
    } else if (index == shown_at_each_end) {
      text += ", ...";
    }
    ++index;
  }
  return text + close;
}

}  // namespace detail

template <class Value>
std::string bounded_repr(const Value& value) {
  return py::repr(py::cast(value));
}

template <class Element>
std::string bounded_repr(const std::vector<Element>& items) {
  return detail::bounded_sequence(items, '[', ']',
                                  [](const Element& item) { return bounded_repr(item); });
}

template <class Key, class Mapped>
std::string bounded_repr(const std::map<Key, Mapped>& items) {
  return detail::bounded_sequence(items, '{', '}', [](const auto& entry) {
    return bounded_repr(entry.first) + ": " + bounded_repr(entry.second);
  });
}

inline std::string bounded_repr(const quarn_compiler::Metadata& items) {
  return detail::bounded_sequence(items, '{', '}', [](const auto& entry) {
    return bounded_repr(entry.first) + ": " + bounded_repr(entry.second);
  });
}

}  // namespace quarn_python
