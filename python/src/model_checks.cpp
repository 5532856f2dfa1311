#include "model_checks.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <typeinfo>
#include <unordered_map>

#include "module.hpp"
#include "record_changes.hpp"

namespace quarn_python {
namespace {

namespace io = quarn_io;

// The Python objects of the models that passed their checks since the last change to any record:
// a whole chip's graph is checked once, not on every planner call. An object is forgotten when it
// dies (a weak reference's callback), so that no other object at its address passes for it, and
// all are forgotten when any record changes.
class CheckedModels {
 public:
  bool contains(py::handle object) {
    forget_if_changed();
    return objects_.contains(object.ptr());
  }

  void add(py::handle object) {
    forget_if_changed();
    PyObject* const key = object.ptr();
    if (objects_.contains(key)) return;
    py::object reference =
        py::weakref(object, py::cpp_function([this, key](py::handle) { objects_.erase(key); }));
    objects_.emplace(key, std::move(reference));
  }

 private:
  void forget_if_changed() {
    if (changes_ == record_changes) return;
    objects_.clear();
    changes_ = record_changes;
  }

  std::unordered_map<PyObject*, py::object> objects_;
  std::uint64_t changes_ = 0;
};

// The element lists of the list models that passed their checks since the last change to any
// record, the most recent first. Elements are held by weak references: a dead one no longer
// refers to its object, so no new object at its address passes for it.
class CheckedLists {
 public:
  bool contains(const std::vector<py::object>& elements) {
    forget_if_changed();
    return std::ranges::any_of(lists_, [&](const auto& list) { return same(list, elements); });
  }

  void add(const std::vector<py::object>& elements) {
    forget_if_changed();
    std::vector<py::object> references;
    references.reserve(elements.size());
    for (const auto& element : elements) {
      if (!PyType_SUPPORTS_WEAKREFS(Py_TYPE(element.ptr()))) return;
      references.push_back(py::weakref(element));
    }
    if (lists_.size() == KEPT) lists_.pop_back();
    lists_.push_front(std::move(references));
  }

 private:
  static constexpr std::size_t KEPT = 8;

  static bool same(const std::vector<py::object>& references,
                   const std::vector<py::object>& elements) {
    if (references.size() != elements.size()) return false;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (PyWeakref_GetObject(references[i].ptr()) != elements[i].ptr()) return false;
    }
    return true;
  }

  void forget_if_changed() {
    if (changes_ == record_changes) return;
    lists_.clear();
    changes_ = record_changes;
  }

  std::deque<std::vector<py::object>> lists_;
  std::uint64_t changes_ = 0;
};

CheckedLists& checked_lists() {
  static auto* const lists = new CheckedLists();
  return *lists;
}

CheckedModels& checked_models() {
  // Never destroyed: its weak references may call back while the interpreter shuts down.
  static auto* const models = new CheckedModels();
  return *models;
}

// The Python object that holds `model`, when the caller passed one (a list argument is a new C++
// copy, held by none).
template <class Model>
py::handle python_object(const Model& model) {
  const auto* type = py::detail::get_type_info(typeid(Model));
  if (type == nullptr) return {};
  return py::detail::get_object_handle(&model, type);
}

template <class Model>
void check(const Model& model, ModelWriter<Model> write, ModelParser<Model> parse,
           std::string_view input, std::string_view function) {
  const py::handle object = python_object(model);
  if (object && checked_models().contains(object)) return;
  done(text_as_read<Model>(model, write, parse, input), function);
  if (object) checked_models().add(object);
}

}  // namespace

bool list_passed_checks(const std::vector<py::object>& elements) {
  return checked_lists().contains(elements);
}

void list_passes_checks(const std::vector<py::object>& elements) {
  checked_lists().add(elements);
}

void passed_checks(py::handle model) {
  if (py::isinstance<py::list>(model)) {
    std::vector<py::object> elements;
    for (auto element : py::reinterpret_borrow<py::list>(model)) {
      elements.push_back(py::reinterpret_borrow<py::object>(element));
    }
    checked_lists().add(elements);
  } else if (PyType_SUPPORTS_WEAKREFS(Py_TYPE(model.ptr()))) {
    checked_models().add(model);
  }
}

void check_model(const quarn_runtime::ExecutableGraph& graph, std::string_view input,
                 std::string_view function) {
  check(graph, &io::write_executable_graph, &io::parse_executable_graph, input, function);
}

void check_model(const std::vector<quarn_compiler::LoweredTileProgram>& programs,
                 std::string_view input, std::string_view function) {
  check(programs, &io::write_lowered_programs, &io::parse_lowered_programs, input, function);
}

void check_model(const std::vector<quarn_runtime::ExecutableReservation>& reservations,
                 std::string_view input, std::string_view function) {
  check(reservations, &io::write_reservations, &io::parse_reservations, input, function);
}

void check_model(const std::vector<quarn_runtime::StaticProfileRegion>& regions,
                 std::string_view input, std::string_view function) {
  check(regions, &io::write_semantic_regions, &io::parse_semantic_regions, input, function);
}

void check_model(const io::TemplateRequest& request, std::string_view input,
                 std::string_view function) {
  check(request, &io::write_template_request, &io::parse_template_request, input, function);
}

void check_model(const io::ExchangeComputeRunsRequest& request, std::string_view input,
                 std::string_view function) {
  check(request, &io::write_exchange_compute_runs_request, &io::parse_exchange_compute_runs_request,
        input, function);
}

void check_model(const quarn_package::memory_profile::MemoryProfile& profile,
                 std::string_view input, std::string_view function) {
  check(profile, &io::write_memory_profile, &io::parse_memory_profile, input, function);
}

void check_model(const quarn_runtime::ProfileSummary& summary, std::string_view input,
                 std::string_view function) {
  check(summary, &io::write_profile_summary, &io::parse_profile_summary, input, function);
}

void check_model(const quarn_runtime::ProfileLayout& layout, std::string_view input,
                 std::string_view function) {
  check(layout, &io::write_profile_layout, &io::parse_profile_layout, input, function);
}

void check_model(const quarn_package::ProfileReport& report, std::string_view input,
                 std::string_view function) {
  check(report, &io::write_profile_report, &io::parse_profile_report, input, function);
}

void check_model(const io::ProfileStepsFile& file, std::string_view input,
                 std::string_view function) {
  check(file, &io::write_profile_steps, &io::parse_profile_steps, input, function);
}

}  // namespace quarn_python
