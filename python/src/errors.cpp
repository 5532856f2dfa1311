// quarn.PlanError and quarn.FileFormatError, and the translation of the library's failures into
// them and into Python's own exceptions.

#include <exception>
#include <new>
#include <stdexcept>
#include <string_view>

#include "module.hpp"

namespace quarn_python {
namespace {

// The exception classes live as long as the interpreter; they are never released.
PyObject* plan_error_class = nullptr;
PyObject* input_error_class = nullptr;
PyObject* file_format_error_class = nullptr;

PyObject* new_error_class(py::module_& module, const char* name, const char* doc,
                          PyObject* base = PyExc_ValueError) {
  const std::string qualified = std::string("quarn.") + name;
  PyObject* error_class = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
  if (error_class == nullptr) throw py::error_already_set();
  module.add_object(name, py::handle(error_class));
  return error_class;
}

// A message as Python text. Messages quote file contents, which need not be UTF-8: bytes that
// are not show as \x escapes rather than failing the decode.
py::str text(std::string_view message) {
  PyObject* decoded = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                           "backslashreplace");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

void raise_error(PyObject* error_class, std::string_view message) {
  PyErr_SetObject(error_class, text(message).ptr());
}

// An input fault: `input` names the argument or file, `pointer` the value inside it.
void raise_input_error(PyObject* error_class, std::string_view message, std::string_view input,
                       std::string_view pointer, std::string_view reason, bool in_file) {
  py::object exception = py::reinterpret_borrow<py::object>(error_class)(text(message));
  exception.attr("input") = text(input);
  exception.attr("file") = in_file ? py::object(text(input)) : py::object(py::none());
  exception.attr("pointer") = text(pointer);
  exception.attr("reason") = text(reason);
  PyErr_SetObject(error_class, exception.ptr());
}

void raise_file_format_error(const FileFormatError& failure) {
  const auto& error = failure.error();
  raise_input_error(file_format_error_class, failure.what(), error.file(), error.pointer(),
                    error.what(), true);
}

void raise_operation_error(const OperationError& failure) {
  const quarn_ops::Error& error = failure.error();
  switch (error.kind()) {
    case quarn_ops::ErrorKind::Usage:
      PyErr_SetObject(PyExc_ValueError, text(error.message()).ptr());
      return;
    case quarn_ops::ErrorKind::Input:
      raise_input_error(failure.in_file() ? file_format_error_class : input_error_class,
                        error.message(), error.input(), error.pointer(), error.reason(),
                        failure.in_file());
      return;
    case quarn_ops::ErrorKind::Refused:
      // The planner's own message; the command prefixes the file it refused.
      raise_error(plan_error_class, error.reason());
      return;
    case quarn_ops::ErrorKind::Io: {
      // OSError(errno, reason, filename) becomes the subclass of the errno, such as
      // FileNotFoundError; its text is the system's reason and the file.
      const py::object exception = py::reinterpret_borrow<py::object>(PyExc_OSError)(
          error.system_error(), text(error.reason()), text(error.input()));
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
      return;
    }
    case quarn_ops::ErrorKind::OutOfMemory:
      PyErr_SetObject(PyExc_MemoryError, text(error.message()).ptr());
      return;
  }
}

}  // namespace

void register_errors(py::module_& module) {
  plan_error_class = new_error_class(
      module, "PlanError", "A planner refused its input; the message is the library's own.");
  input_error_class = new_error_class(
      module, "InputError",
      "An input is not what it must be, or does not fit the input it goes with (programs of "
      "another graph). `input` names it (the argument, or the file), `file` is the file or None "
      "for a model given as an argument, `pointer` the JSON pointer of the offending value (empty "
      "when the fault is the input as a whole) and `reason` says why. The command exits with 2 "
      "for the same faults.");
  file_format_error_class = new_error_class(
      module, "FileFormatError",
      "A file is not what its format says (an InputError whose input is a file). `file`, "
      "`pointer` (the JSON pointer of the offending value, empty when the fault is the file as a "
      "whole) and `reason` say where and why.",
      input_error_class);
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const PlanError& error) {
      raise_error(plan_error_class, error.what());
    } catch (const FileFormatError& error) {
      raise_file_format_error(error);
    } catch (const OperationError& error) {
      raise_operation_error(error);
    } catch (const std::logic_error& error) {
      // A broken precondition of a planner reached from Python: the caller's input is at fault.
      raise_error(plan_error_class, error.what());
    }
  });
}

}  // namespace quarn_python
