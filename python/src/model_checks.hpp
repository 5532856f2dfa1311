#pragma once

// What the file readers check, for models that come from Python. A model built or changed in
// Python is written to memory as its file and read back by its reader, so that it meets every
// check a file meets (ranges, text lengths, enums, references between its parts) before a planner
// or writer takes it, and quarn never writes a file that it cannot read.

#include <pybind11/pybind11.h>

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "object_list.hpp"
#include "quarn/io/error.hpp"
#include "quarn/io/exchange_compute_runs_file.hpp"
#include "quarn/io/executable_graph_file.hpp"
#include "quarn/io/lowered_programs_file.hpp"
#include "quarn/io/memory_profile_file.hpp"
#include "quarn/io/profile_layout_file.hpp"
#include "quarn/io/profile_report_file.hpp"
#include "quarn/io/profile_steps_file.hpp"
#include "quarn/io/profile_summary_file.hpp"
#include "quarn/io/reservations_file.hpp"
#include "quarn/io/semantic_regions_file.hpp"
#include "quarn/io/template_plans_file.hpp"
#include "quarn/ops/error.hpp"

namespace quarn_python {

template <class Model>
using ModelWriter = void (*)(std::ostream&, const Model&);
template <class Model>
using ModelParser = quarn_io::Result<Model> (*)(std::string_view, std::string_view);

// `model` as the text of its file, once its reader has read that text back; an InputError naming
// `input` (and the pointer of the offending value) when the reader refuses it.
template <class Model>
quarn_ops::Result<std::string> text_as_read(const Model& model, ModelWriter<Model> write,
                                            ModelParser<Model> parse, std::string_view input) {
  std::ostringstream out;
  write(out, model);
  std::string text = std::move(out).str();
  if (auto read = parse(text, input); !read) {
    return std::unexpected(quarn_ops::Error::from(read.error()));
  }
  return text;
}

// Whether the elements of a list model, as the caller passed them, are those of a list that passed
// its checks with no record changed since; and marking them so. Lists of objects that cannot be
// referred to weakly (tuples) are never remembered.
[[nodiscard]] bool list_passed_checks(const std::vector<pybind11::object>& elements);
void list_passes_checks(const std::vector<pybind11::object>& elements);

// Marks the Python object of a model that a reader has just read (a record, or a list of them): it
// passes its checks until a record changes.
void passed_checks(pybind11::handle model);

// Raises, through done(), the InputError of a model its reader would refuse, naming `input` in the
// words of `function`. One overload per model a planner takes from Python.
void check_model(const quarn_runtime::ExecutableGraph& graph, std::string_view input,
                 std::string_view function);
void check_model(const std::vector<quarn_compiler::LoweredTileProgram>& programs,
                 std::string_view input, std::string_view function);
void check_model(const std::vector<quarn_runtime::ExecutableReservation>& reservations,
                 std::string_view input, std::string_view function);
void check_model(const std::vector<quarn_runtime::StaticProfileRegion>& regions,
                 std::string_view input, std::string_view function);
void check_model(const quarn_io::TemplateRequest& request, std::string_view input,
                 std::string_view function);
void check_model(const quarn_io::ExchangeComputeRunsRequest& request, std::string_view input,
                 std::string_view function);
void check_model(const quarn_package::memory_profile::MemoryProfile& profile,
                 std::string_view input, std::string_view function);
void check_model(const quarn_runtime::ProfileSummary& summary, std::string_view input,
                 std::string_view function);
void check_model(const quarn_runtime::ProfileLayout& layout, std::string_view input,
                 std::string_view function);
void check_model(const quarn_package::ProfileReport& report, std::string_view input,
                 std::string_view function);
void check_model(const quarn_io::ProfileStepsFile& file, std::string_view input,
                 std::string_view function);

// A list model, checked unless the same unchanged elements passed already: a whole chip's
// programs are checked once, not on every planner call.
template <class T>
void check_model(const ObjectList<T>& list, std::string_view input, std::string_view function) {
  if (list_passed_checks(list.objects)) return;
  check_model(list.values, input, function);
  list_passes_checks(list.objects);
}

}  // namespace quarn_python
