#pragma once

// The pieces of the extension module `quarn._quarn`. Each source file registers one part of the
// module; the helpers here turn the library's failures into the module's Python exceptions.

#include <pybind11/pybind11.h>
// Every source of the module sees the same conversions: lists, dicts, optionals, variants, paths.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "quarn/io/error.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_python {

namespace py = pybind11;

void register_errors(py::module_& module);
void register_f143(py::module_& module);
void register_records(py::module_& module);
void register_files(py::module_& module);
void register_planners(py::module_& module);
void register_tables(py::module_& module);

// A planner refused its input: raised in Python as `quarn.PlanError`, with the library's message.
class PlanError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file (or a model about to be written) is not what its format says: raised in Python as
// `quarn.FileFormatError`, with the file, the JSON pointer and the reason as attributes.
class FileFormatError : public std::runtime_error {
 public:
  explicit FileFormatError(quarn_io::Error error)
      : std::runtime_error(error.message()), error_(std::move(error)) {}
  [[nodiscard]] const quarn_io::Error& error() const noexcept { return error_; }

 private:
  quarn_io::Error error_;
};

// The value of a planner's result, or `PlanError` with its message.
template <class T>
T planned(quarn_runtime::Result<T>&& result) {
  if (!result) throw PlanError(result.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The value of a reader's or writer's result, or `FileFormatError` naming the file and pointer.
template <class T>
T read_or_raise(quarn_io::Result<T>&& result) {
  if (!result) throw FileFormatError(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The thread count a call uses: `threads`, or every hardware thread when it is 0.
[[nodiscard]] unsigned worker_threads(unsigned threads) noexcept;

}  // namespace quarn_python
