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
#include "quarn/ops/error.hpp"
#include "quarn/runtime/error.hpp"
// Shared texts and labels convert as `str` and `dict`.
#include "text_casters.hpp"

namespace quarn_python {

namespace py = pybind11;

void register_errors(py::module_& module);
void register_f143(py::module_& module);
// Adds the checkpoint functions to the F143 submodule.
void register_checkpoints(py::module_& f143);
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

// An operation's error, raised in Python by its kind: a usage error as ValueError, an input fault
// as `quarn.InputError` (`quarn.FileFormatError` when `in_file`: the input is a file), a refusal as
// `quarn.PlanError`, an I/O error as the OSError of its errno, running out of memory as
// MemoryError.
class OperationError : public std::runtime_error {
 public:
  OperationError(quarn_ops::Error error, bool in_file)
      : std::runtime_error(error.message()), error_(std::move(error)), in_file_(in_file) {}
  [[nodiscard]] const quarn_ops::Error& error() const noexcept { return error_; }
  [[nodiscard]] bool in_file() const noexcept { return in_file_; }

 private:
  quarn_ops::Error error_;
  bool in_file_;
};

// The value of an operation's result, or its error raised as `OperationError`. Usage errors are
// prefixed with "{function}: ", as the module's argument checks word theirs.
template <class T>
T done(quarn_ops::Result<T>&& result, std::string_view function) {
  if (!result) {
    const quarn_ops::Error& error = result.error();
    if (error.kind() == quarn_ops::ErrorKind::Usage) {
      throw OperationError(quarn_ops::Error::usage(std::string(function) + ": " + error.message()),
                           false);
    }
    throw OperationError(error, false);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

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

}  // namespace quarn_python
