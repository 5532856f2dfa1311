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
PyObject* file_format_error_class = nullptr;

PyObject* new_error_class(py::module_& module, const char* name, const char* doc) {
  const std::string qualified = std::string("quarn.") + name;
  PyObject* error_class =
      PyErr_NewExceptionWithDoc(qualified.c_str(), doc, PyExc_ValueError, nullptr);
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

void raise_file_format_error(const FileFormatError& failure) {
  const auto& error = failure.error();
  py::object exception = py::reinterpret_borrow<py::object>(file_format_error_class)(
      text(failure.what()));
  exception.attr("file") = text(error.file());
  exception.attr("pointer") = text(error.pointer());
  exception.attr("reason") = text(error.what());
  PyErr_SetObject(file_format_error_class, exception.ptr());
}

}  // namespace

void register_errors(py::module_& module) {
  plan_error_class = new_error_class(
      module, "PlanError",
      "A planner refused its input; the message is the library's own.");
  file_format_error_class = new_error_class(
      module, "FileFormatError",
      "A file is not what its format says. `file`, `pointer` (the JSON pointer of the offending "
      "value, empty when the fault is the file as a whole) and `reason` say where and why.");
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const PlanError& error) {
      raise_error(plan_error_class, error.what());
    } catch (const FileFormatError& error) {
      raise_file_format_error(error);
    } catch (const std::logic_error& error) {
      // A broken precondition of a planner reached from Python: the caller's input is at fault.
      raise_error(plan_error_class, error.what());
    }
  });
}

}  // namespace quarn_python
