#pragma once

// Shared texts and command labels convert as the `str` and the `Dict[str, str]` they stand for:
// read out as new Python objects, stored from Python by copying. Every translation unit of the
// module sees these casters through module.hpp.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "quarn/compiler/metadata.hpp"
#include "quarn/compiler/text.hpp"

namespace pybind11::detail {

template <>
struct type_caster<quarn_compiler::Text> {
  PYBIND11_TYPE_CASTER(quarn_compiler::Text, const_name("str"));

  bool load(handle source, bool convert) {
    make_caster<std::string_view> text;
    if (!text.load(source, convert)) return false;
    value = quarn_compiler::Text(cast_op<std::string_view>(text));
    return true;
  }

  static handle cast(const quarn_compiler::Text& text, return_value_policy policy, handle parent) {
    return make_caster<std::string_view>::cast(text.view(), policy, parent);
  }
};

template <>
struct type_caster<quarn_compiler::Metadata> {
  PYBIND11_TYPE_CASTER(quarn_compiler::Metadata, const_name("Dict[str, str]"));

  bool load(handle source, bool convert) {
    make_caster<std::map<std::string, std::string>> entries;
    if (!entries.load(source, convert)) return false;
    value =
        quarn_compiler::Metadata(cast_op<std::map<std::string, std::string>&&>(std::move(entries)));
    return true;
  }

  static handle cast(const quarn_compiler::Metadata& metadata, return_value_policy policy,
                     handle parent) {
    dict entries;
    for (const auto& [key, text] : metadata) {
      entries[reinterpret_steal<object>(
          make_caster<quarn_compiler::Text>::cast(key, policy, parent))] =
          reinterpret_steal<object>(make_caster<quarn_compiler::Text>::cast(text, policy, parent));
    }
    return entries.release();
  }
};

}  // namespace pybind11::detail
