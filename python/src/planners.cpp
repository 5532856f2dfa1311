// The command's subcommands as functions on model objects: each checks its keyword arguments
// against the same option declarations as the command, calls the same operation and returns what
// the subcommand writes. An operation on a record model (a graph, a memory profile, a request)
// runs with the GIL held: the record is the caller's mutable Python object, which another Python
// thread could change under it; the long ones among them watch for Ctrl-C meanwhile. Operations
// on read-only columnar profiles, or on copies, release it; the operations' own worker threads
// never need it.

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "interruptible.hpp"
#include "model_checks.hpp"
#include "module.hpp"
#include "quarn/io/memory_map_picture.hpp"
#include "quarn/io/profile_summary_picture.hpp"
#include "quarn/io/tile_selection.hpp"
#include "quarn/io/trace.hpp"
#include "quarn/ops/codegen.hpp"
#include "quarn/ops/example.hpp"
#include "quarn/ops/options.hpp"
#include "quarn/ops/peak_table.hpp"
#include "quarn/ops/placement.hpp"
#include "quarn/ops/profile.hpp"
#include "quarn/ops/summary.hpp"
#include "quarn/ops/summary_table.hpp"
#include "quarn/runtime/profile/memory_peak.hpp"

namespace quarn_python {
namespace {

using quarn_runtime::ExecutableGraph;
using Programs = ObjectList<quarn_compiler::LoweredTileProgram>;
using Regions = std::vector<quarn_runtime::StaticProfileRegion>;
namespace option = quarn_ops::option;

// The graph is checked and copied while the GIL is held; only the planning step goes through
// run_interruptible. The reservations come as a std::vector that pybind11 builds from the Python
// list, so the planner reads C++ values rather than the caller's list. The threads keyword is
// converted before either model check, so a bad keyword is reported before a bad graph.
quarn_io::Relocation relocate(const ExecutableGraph& graph,
                              const std::vector<quarn_runtime::ExecutableReservation>& reservations,
                              const py::object& threads) {
  // Arguments come in as py::object, so the shared argument helpers convert and check them under
  // the name of the Python function, rather than pybind11's own casts.
  const quarn_ops::RelocateOptions options{.threads = threads_argument(threads, "relocate")};
  check_model(graph, "graph", "relocate");
  check_model(reservations, "reservations", "relocate");
  // The caller's graph is copied while the GIL keeps it still; the copy is planned without it,
  // and Ctrl-C drops it.
  ExecutableGraph copy = graph;
  // The lambda gets the interrupt flag from run_interruptible. The graph copy is moved into the
  // planner, so it is not copied a second time, and the Relocation that comes back carries the
  // relocated graph.
  auto relocation = run_interruptible([&](const std::atomic<bool>* interrupt) {
    // options is const, so the flag goes into a local copy made for this one call.
    auto interruptible = options;
    interruptible.interrupt = interrupt;
    return quarn_ops::relocate(std::move(copy), reservations, interruptible);
  });
  // done unwraps the operation's result and names "relocate" for a failure. The docstring below
  // promises PlanError with the planner's message when it refuses.
  return done(std::move(relocation), "relocate");
}

// Shared by both placement functions, so size, runtime_end, tile and alignment are read the same
// way. The static_casts narrow each checked unsigned value: size, runtime_end and alignment to 32
// bits, and tile to 16 bits.
quarn_ops::PlaceOptions place_options(std::string_view function, const py::object& size,
                                      const py::object& runtime_end, const py::object& tile,
                                      const py::object& alignment) {
  quarn_ops::PlaceOptions options;
  // size has no None case: the registration makes it a required keyword. runtime_end takes its
  // default from the declared option.
  options.size = static_cast<std::uint32_t>(unsigned_argument(size, option::SIZE, function));
  options.runtime_end =
      static_cast<std::uint32_t>(unsigned_argument(runtime_end, option::RUNTIME_END, function));
  // With None, PlaceOptions keeps its own default alignment. place_executables always passes None
  // here.
  if (!alignment.is_none()) {
    options.alignment =
        static_cast<std::uint32_t>(unsigned_argument(alignment, option::ALIGNMENT, function));
  }
  // None leaves options.tile unset, which the docstrings describe as placing on every tile rather
  // than on one.
  if (!tile.is_none()) {
    options.tile = static_cast<std::uint16_t>(unsigned_argument(tile, option::TILE, function));
  }
  return options;
}

quarn_io::ExecutablePlacement place_executables(const ExecutableGraph& graph,
                                                const py::object& size,
                                                const py::object& runtime_end,
                                                const py::object& tile) {
  // The options are read before the graph is checked, so a bad keyword is reported before a bad
  // graph. The whole call runs with the GIL held, because the caller's graph is read in place.
  const auto options = place_options("place_executables", size, runtime_end, tile, py::none());
  check_model(graph, "graph", "place_executables");
  return done(quarn_ops::place_executables(graph, options), "place_executables");
}

quarn_io::DataPlacement place_data(const ExecutableGraph& graph, const py::object& size,
                                   const py::object& runtime_end, const py::object& alignment,
                                   const py::object& tile) {
  // place_options takes tile before alignment, the reverse of this function's parameters, so the
  // two are passed swapped back.
  const auto options = place_options("place_data", size, runtime_end, tile, alignment);
  check_model(graph, "graph", "place_data");
  return done(quarn_ops::place_data(graph, options), "place_data");
}

void validate(const ExecutableGraph& graph) {
  check_model(graph, "graph", "validate");
  // The result is used only for its failure; on success the Python call returns None.
  done(quarn_ops::validate(graph), "validate");
}

quarn_io::ColumnarProfileStepsFile profile_steps(const ExecutableGraph& graph,
                                                 const Programs& programs,
                                                 const py::object& granularity,
                                                 const std::optional<Regions>& regions,
                                                 const py::object& threads) {
  // The granularity is read as a word or an enum member through the option's declaration, and it
  // is checked before any model is touched.
  const quarn_ops::ProfileStepsOptions options{
      .granularity = word_argument<quarn_runtime::ProfileGranularity>(
          granularity, option::GRANULARITY, "profile_steps"),
      .threads = threads_argument(threads, "profile_steps")};
  // The first lambda runs the checks and the second runs the operation with the interrupt flag. As
  // the header says, the GIL stays held throughout, because graph and programs are the caller's
  // objects and are read in place.
  auto profiled = run_interruptible_holding_gil(
      [&] {
        check_model(graph, "graph", "profile_steps");
        // check_model gets the whole ObjectList, not just programs.values, so it can see the
        // caller's element objects beside their converted values.
        check_model(programs, "programs", "profile_steps");
        // Regions are optional; None skips this check, and the empty optional is passed on to the
        // operation unchanged.
        if (regions) check_model(*regions, "regions", "profile_steps");
      },
      [&](const std::atomic<bool>* interrupt) {
        auto interruptible = options;
        interruptible.interrupt = interrupt;
        // The operation reads only programs.values; the element objects are needed only by the
        // check above.
        return quarn_ops::profile_steps(graph, programs.values, regions, interruptible);
      });
  return done(std::move(profiled), "profile_steps");
}

// The bytes of a buffer object (bytes, bytearray, memoryview, a uint8 NumPy array), in place.
py::buffer_info byte_buffer(const py::object& buffer, std::string_view function) {
  if (!PyObject_CheckBuffer(buffer.ptr()) || py::isinstance<py::str>(buffer)) {
    throw py::type_error(fmt::format("{}: buffer must be bytes or a uint8 array, not {}", function,
                                     type_name(buffer)));
  }
  // The view is released by the buffer_info that owns it.
  auto* view = new Py_buffer();
  // PyBUF_C_CONTIGUOUS makes a strided view, such as a sliced NumPy array, fail here instead of
  // being copied. PyBUF_FORMAT requests the format string tested below. On failure the view is not
  // owned yet, so it is deleted by hand, and the Python error set by the call is cleared so that
  // this TypeError replaces it.
  if (PyObject_GetBuffer(buffer.ptr(), view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
    delete view;
    PyErr_Clear();
    throw py::type_error(fmt::format("{}: buffer must be contiguous", function));
  }
  // From here on the buffer_info owns the view, so the throw below needs no cleanup: the view is
  // released when the info is destroyed.
  py::buffer_info info(view, true);
  // Only one-byte items with unsigned ("B"), signed ("b") or char ("c") format pass. For example,
  // an int8 array passes, while a uint16 array fails on itemsize 2.
  if (info.itemsize != 1 || (info.format != "B" && info.format != "b" && info.format != "c")) {
    throw py::type_error(
        fmt::format("{}: buffer must hold bytes (uint8), not items of format "
                    "\"{}\"",
                    function, quarn_io::printable_text(info.format, true)));
  }
  // Returning the info keeps the exporter's buffer held until the caller's copy of it is
  // destroyed.
  return info;
}

// A profile model given as columns, or as its records, which are converted into `converted`.
template <class Columnar, class Records>
const Columnar& columnar_argument(const py::object& value, std::optional<Columnar>& converted,
                                  std::string_view function, std::string_view argument) {
  // A columnar value is returned as a reference into the Python object, with nothing converted,
  // and `converted` stays empty.
  if (py::isinstance<Columnar>(value)) return value.cast<const Columnar&>();
  // Records are checked and then converted into the caller's optional. The returned reference
  // points into that optional, so each caller declares its own optional before the call and keeps
  // it alive as long as it uses the reference.
  if (py::isinstance<Records>(value)) {
    const auto& records = value.cast<const Records&>();
    check_model(records, argument, function);
    converted = Columnar::from_records(records);
    return *converted;
  }
  // The message takes both accepted class names from the registered Python types, so it matches
  // what Python users see.
  throw py::type_error(fmt::format("{}: {} must be a {} or a {}, not {}", function, argument,
                                   std::string(py::str(py::type::of<Columnar>().attr("__name__"))),
                                   std::string(py::str(py::type::of<Records>().attr("__name__"))),
                                   type_name(value)));
}

using Report = quarn_runtime::ColumnarProfileReport;

// Fixes the records alternative to ProfileReport, so every report argument in this file accepts
// the same two classes.
const Report& report_argument(const py::object& value, std::optional<Report>& converted,
                              std::string_view function, std::string_view argument) {
  return columnar_argument<Report, quarn_package::ProfileReport>(value, converted, function,
                                                                 argument);
}

quarn_runtime::ColumnarProfileReport decode_profile(const py::object& layout_argument,
                                                    const py::object& buffer,
                                                    const py::object& clock_hz,
                                                    const std::optional<Regions>& regions,
                                                    const py::object& threads) {
  // Holds the converted layout when a ProfileLayout is passed; it must outlive `layout`, which may
  // refer into it.
  std::optional<quarn_runtime::ColumnarProfileLayout> converted;
  const auto& layout =
      columnar_argument<quarn_runtime::ColumnarProfileLayout, quarn_runtime::ProfileLayout>(
          layout_argument, converted, "decode_profile", "layout");
  const quarn_ops::DecodeProfileOptions options{
      .clock_hz = unsigned_argument(clock_hz, option::CLOCK_HZ, "decode_profile"),
      .threads = threads_argument(threads, "decode_profile")};
  if (regions) check_model(*regions, "regions", "decode_profile");
  const py::buffer_info bytes = byte_buffer(buffer, "decode_profile");
  // bytes.size counts items, and the itemsize check above makes that the byte count. The span
  // points into the caller's buffer without copying, and `bytes` keeps the view held until the
  // function returns, including during the decode below.
  const std::span<const std::uint8_t> words(static_cast<const std::uint8_t*>(bytes.ptr),
                                            static_cast<std::size_t>(bytes.size));
  // The tables are shared with the caller's layout, which the copy leaves as it was.
  const auto tagged = done(quarn_ops::tagged_layout(layout, regions, options), "decode_profile");
  // From here on only the tagged layout, the options and the span are read, so no Python object is
  // touched without the GIL.
  py::gil_scoped_release release;
  // If done throws, the gil_scoped_release destructor reacquires the GIL while the exception
  // unwinds, before pybind11 translates it.
  return done(quarn_ops::decode_profile(tagged, words, options), "decode_profile");
}

quarn_package::memory_profile::MemoryProfile memory_profile(const ExecutableGraph& graph,
                                                            const py::object& threads) {
  // Read before the graph check, so a bad threads value is reported first. The value is then
  // captured by the operation's lambda.
  const unsigned workers = threads_argument(threads, "memory_profile");
  auto profile = run_interruptible_holding_gil(
      [&] { check_model(graph, "graph", "memory_profile"); },
      [&](const std::atomic<bool>* interrupt) {
        // The options are built in place with both the worker count and the flag that
        // run_interruptible provides.
        return quarn_ops::memory_profile(graph, {.threads = workers, .interrupt = interrupt});
      });
  return done(std::move(profile), "memory_profile");
}

std::string memory_peak_table(const quarn_package::memory_profile::MemoryProfile& profile,
                              const py::object& top, const py::object& threads) {
  const auto rows = unsigned_argument(top, option::TOP, "memory_peak_table");
  const unsigned workers = threads_argument(threads, "memory_peak_table");
  // No GIL release here: the profile is the caller's record and is read in place, both by the peak
  // computation and by the table.
  check_model(profile, "profile", "memory_peak_table");
  // The peaks are computed with the requested workers and then passed to the table with the
  // profile. The top count is widened to size_t.
  return quarn_ops::peak_table(profile, quarn_runtime::memory_peaks(profile, workers),
                               static_cast<std::size_t>(rows));
}

quarn_runtime::ProfileSummary profile_summary(const py::object& report_given,
                                              const py::object& threads) {
  // Declared before `report`, which may refer into it.
  std::optional<Report> converted;
  const Report& report = report_argument(report_given, converted, "profile_summary", "report");
  const quarn_ops::SummaryOptions options{.threads = threads_argument(threads, "profile_summary")};
  // The report is columnar or a fresh conversion, so per the header the summary is computed
  // without the GIL.
  py::gil_scoped_release release;
  return done(quarn_ops::profile_summary(report, options), "profile_summary");
}

std::string profile_summary_table(const quarn_runtime::ProfileSummary& summary,
                                  const py::object& by, const py::object& top) {
  const auto view =
      word_argument<quarn_ops::SummaryView>(by, option::SUMMARY_VIEW, "profile_summary_table");
  const auto rows = unsigned_argument(top, option::TOP, "profile_summary_table");
  // The view word and the row count are read before the summary is checked.
  check_model(summary, "summary", "profile_summary_table");
  return quarn_ops::profile_summary_table(summary, view, static_cast<std::size_t>(rows));
}

py::object profile_diff(const py::object& before_given, const py::object& after_given,
                        const py::object& fail_above_argument, const py::object& threads) {
  // One optional per report, so each of the two arguments may independently be columnar or
  // records.
  std::optional<Report> before_converted;
  std::optional<Report> after_converted;
  const Report& before = report_argument(before_given, before_converted, "profile_diff", "before");
  const Report& after = report_argument(after_given, after_converted, "profile_diff", "after");
  std::optional<quarn_runtime::Percent> limit;
  if (!fail_above_argument.is_none()) {
    // The limit is read only when fail_above is given, and it is parsed as a decimal percentage by
    // the shared helper.
    limit = percent_argument(fail_above_argument, option::FAIL_ABOVE, "profile_diff");
  }
  const quarn_ops::DiffOptions options{.threads = threads_argument(threads, "profile_diff")};
  quarn_runtime::ProfileDiff diff;
  {
    py::gil_scoped_release release;
    diff = done(quarn_ops::profile_diff(before, after, options), "profile_diff");
  }
  // fail_above yields a failure only when the limit is exceeded; with no limit there is nothing to
  // test.
  const auto tripped = limit ? quarn_ops::fail_above(diff, *limit, "fail_above") : std::nullopt;
  // With no limit, or a limit not exceeded, the ProfileDiff is returned as the call's result.
  if (!tripped) return py::cast(std::move(diff));
  // As the command does after writing the comparison: a refusal, which carries the comparison.
  const py::object error_class = py::module_::import("quarn._quarn").attr("PlanError");
  py::object error = error_class(tripped->message());
  error.attr("diff") = py::cast(std::move(diff));
  // The instance is set as the current Python error, and error_already_set carries that same
  // instance, with its diff, back to the caller.
  PyErr_SetObject(error_class.ptr(), error.ptr());
  throw py::error_already_set();
}

std::string profile_diff_table(const quarn_runtime::ProfileDiff& diff, const py::object& top) {
  // The table is built from the diff alone, with the row count widened to size_t.
  const auto rows = unsigned_argument(top, option::TOP, "profile_diff_table");
  return quarn_ops::profile_diff_table(diff, static_cast<std::size_t>(rows));
}

// The `tiles` option: logical tiles as the command's --tiles takes them ("0-7,100"), or None.
std::optional<quarn_io::TileSelection> tiles_argument(const py::object& value,
                                                      std::string_view function) {
  // None gives no selection; a string is required otherwise, and even an empty one goes to the
  // parser.
  if (value.is_none()) return std::nullopt;
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error(fmt::format("{}: tiles must be a str such as \"0-7,100\", not {}",
                                     function, type_name(value)));
  }
  // Parsed under the name "tiles", and a parse failure becomes a ValueError prefixed with the
  // calling function's name, for example "profile_trace: …".
  auto selection = quarn_io::parse_tile_selection(value.cast<std::string>(), "tiles");
  if (!selection) {
    throw py::value_error(fmt::format("{}: {}", function, selection.error().message()));
  }
  return std::move(*selection);
}

// What a picture or trace writer streams, as text; its refusal as PlanError.
template <class Write>
std::string written_text(Write&& write) {
  // The writer streams into memory, so nothing reaches Python until the whole text has been
  // written.
  std::ostringstream out;
  // A failed write discards what was streamed so far and raises PlanError with the writer's
  // message.
  if (const quarn_io::Result<void> written = write(out); !written) {
    throw PlanError(written.error().what());
  }
  // Moving out of the rvalue stream lets str() hand over its buffer without copying it.
  return std::move(out).str();
}

std::string profile_trace(const py::object& report_given, const py::object& program_name,
                          const py::object& clock_hz, const py::object& tiles) {
  std::optional<Report> converted;
  const Report& report = report_argument(report_given, converted, "profile_trace", "report");
  // clock_hz starts empty, which the docstring describes as using the report's own clock. A given
  // value replaces it below.
  quarn_io::TraceOptions options{
      .program_name = text_argument(program_name, "profile_trace", "program_name"),
      .clock_hz = std::nullopt,
      .tiles = tiles_argument(tiles, "profile_trace"),
      .output_name = "trace"};
  if (!clock_hz.is_none()) {
    options.clock_hz = unsigned_argument(clock_hz, option::CLOCK_HZ, "profile_trace");
  }
  return written_text(
      [&](std::ostream& out) { return quarn_io::write_trace(out, report, options); });
}

// Html chooses both the function name used in errors and the writer at compile time.
// memory_map_svg and memory_map_html are the two instances of this one body.
template <bool Html>
std::string memory_map(const quarn_package::memory_profile::MemoryProfile& profile,
                       const py::object& title, const py::object& tiles) {
  const char* const function = Html ? "memory_map_html" : "memory_map_svg";
  const quarn_io::MemoryMapOptions options{.title = text_argument(title, function, "title"),
                                           .tiles = tiles_argument(tiles, function),
                                           .output_name = "memory map"};
  // The options are read before the profile is checked, as in the other functions.
  check_model(profile, "profile", function);
  // Both branches return the same Result<void> type that written_text expects.
  return written_text([&](std::ostream& out) {
    return Html ? quarn_io::write_memory_map_html(out, profile, options)
                : quarn_io::write_memory_map_svg(out, profile, options);
  });
}

std::string profile_summary_html(const quarn_runtime::ProfileSummary& summary,
                                 const py::object& title) {
  const quarn_io::ProfileSummaryPictureOptions options{
      .title = text_argument(title, "profile_summary_html", "title"),
      .output_name = "profile summary"};
  // The title is read before the summary is checked, and the page is written only when the check
  // passes.
  check_model(summary, "summary", "profile_summary_html");
  return written_text([&](std::ostream& out) {
    return quarn_io::write_profile_summary_html(out, summary, options);
  });
}

quarn_runtime::static_codegen::StaticTemplatePlans plan_templates(
    const quarn_io::TemplateRequest& request, const Programs& programs) {
  // The request and the programs are checked with the GIL held, and the planner then reads
  // programs.values in place under it.
  check_model(request, "request", "plan_templates");
  check_model(programs, "programs", "plan_templates");
  // The empty braces pass default-constructed planner options.
  return done(quarn_ops::plan_templates(request, programs.values, {}), "plan_templates");
}

quarn_runtime::static_codegen::ExchangeComputeRuns plan_runs(
    const quarn_io::ExchangeComputeRunsRequest& request, const Programs& programs) {
  check_model(request, "request", "plan_runs");
  check_model(programs, "programs", "plan_runs");
  // Same shape as plan_templates, with the same checks and default options, for the run planner.
  return done(quarn_ops::plan_runs(request, programs.values, {}), "plan_runs");
}

std::vector<std::filesystem::path> example(const std::filesystem::path& directory,
                                           const py::object& tiles, const py::object& layers) {
  // Each count is checked by its option's declaration and then narrowed to 16 bits.
  const quarn_workloads::ExampleOptions options{
      .tiles =
          static_cast<std::uint16_t>(unsigned_argument(tiles, option::EXAMPLE_TILES, "example")),
      .layers =
          static_cast<std::uint16_t>(unsigned_argument(layers, option::EXAMPLE_LAYERS, "example"))};
  // Declared outside the block so the result survives the GIL release. It is unwrapped only after
  // the GIL is back, so any error is built under it.
  quarn_ops::Result<std::vector<std::string>> names;
  {
    py::gil_scoped_release release;
    // The writer is given a default-constructed Progress object.
    quarn_ops::Progress quiet;
    names = quarn_ops::write_example(directory, options, quiet);
  }
  std::vector<std::filesystem::path> paths;
  // Each name the writer reports is joined to the directory, so the returned paths follow the
  // directory as the caller gave it.
  for (const auto& name : done(std::move(names), "example")) paths.push_back(directory / name);
  return paths;
}

// `doc` with the sentence on the `threads` argument, from the option's declaration.
std::string with_threads(const char* doc) {
  // Appends the threads option's help text, so the docstring states the same as the command's help
  // does.
  return std::string(doc) + "\n\n`threads`: " + std::string(option::THREADS.help) + ".";
}

}  // namespace

void register_planners(py::module_& module) {
  using namespace pybind11::literals;

  // kw_only makes every later argument keyword-only, and declared_argument takes the keyword from
  // the command's option declaration. The `.c_str()` of the with_threads result is passed to def
  // within the same full expression.
  module.def(
      "relocate", &relocate, "graph"_a, "reservations"_a, py::kw_only(),
      declared_argument(option::THREADS),
      with_threads(
          R"(Moves transient tensors out of the memory elements that measured executables will
take, as `quarn relocate` does. `reservations` holds one ExecutableReservation per logical tile.
Returns the Relocation (moved count, records of the moved allocations, relocated graph); the
given graph is left as it was. Raises PlanError with the planner's message when it refuses.
Ctrl-C stops it within a tenth of a second and raises KeyboardInterrupt.)")
          .c_str());

  // size is a required keyword with no default, and tile defaults to None, which place_options
  // reads as every tile.
  module.def("place_executables", &place_executables, "graph"_a, py::kw_only(), "size"_a,
             declared_argument(option::RUNTIME_END), "tile"_a = py::none(),
             R"(Finds whole memory elements for `size` bytes of executable code above
`runtime_end`: one base free on every tile, or on `tile` alone, as `quarn place-executables`
does. Returns the ExecutablePlacement the command writes. PlanError when nothing fits.)");

  module.def("place_data", &place_data, "graph"_a, py::kw_only(), "size"_a,
             declared_argument(option::RUNTIME_END), declared_argument(option::ALIGNMENT),
             "tile"_a = py::none(),
             R"(Finds room for `size` bytes of static data (aligned to the power of two
`alignment`) above `runtime_end` on every tile, or on `tile` alone, as `quarn place-data` does.
Returns the DataPlacement the command writes. PlanError when a tile has no room.)");

  module.def("validate", &validate, "graph"_a,
             R"(Checks a graph's allocations against each other, as `quarn validate` does.
Returns None, or raises PlanError with the first fault.)");

  // granularity is required; regions defaults to None, which skips the region checks.
  module.def("profile_steps", &profile_steps, "graph"_a, "programs"_a, py::kw_only(),
             "granularity"_a, "regions"_a = py::none(), declared_argument(option::THREADS),
             with_threads(R"(The profile steps and timestamp boundaries of every tile program, as
`quarn profile-steps` writes them: a ColumnarProfileStepsFile, one tile per program in the
programs' order. `granularity` is "graph", "phase" or "step" (or a ProfileGranularity);
`regions` (StaticProfileRegion list) tags each step with its semantic region. Programs that do not
fit the graph (a tile outside the schedule, a phase past its end, a compute step in an exchange
phase or in another op's phase) raise InputError naming the first such program, whatever the
granularity; so does a step outside the regions. Ctrl-C stops it at its next program and raises
KeyboardInterrupt.)")
                 .c_str());

  // layout and buffer are positional; clock_hz is a required keyword.
  module.def("decode_profile", &decode_profile, "layout"_a, "buffer"_a, py::kw_only(), "clock_hz"_a,
             "regions"_a = py::none(), declared_argument(option::THREADS),
             with_threads(
                 R"(Decodes the cycle words of a host result buffer into a ColumnarProfileReport, as
`quarn decode-profile` does, from a ColumnarProfileLayout (or a ProfileLayout). `buffer` is any
contiguous byte buffer (bytes, bytearray, memoryview, a uint8 NumPy array), read in place.
`regions` tags each sample's step with its semantic region (the layout itself is left as it was).
InputError when the buffer does not hold the layout's words or a step lies outside the regions.)")
                 .c_str());

  module.def(
      "memory_profile", &memory_profile, "graph"_a, py::kw_only(),
      declared_argument(option::THREADS),
      with_threads(R"(Every tile's memory as the allocator placed it, as `quarn memory-profile`
writes it: a MemoryProfile. Ctrl-C stops it at its next tile and raises KeyboardInterrupt.)")
          .c_str());

  module.def(
      "memory_peak_table", &memory_peak_table, "profile"_a, py::kw_only(),
      declared_argument(option::TOP), declared_argument(option::THREADS),
      with_threads(
          R"(The table `quarn memory-profile` prints: the `top` tiles with the highest peak in
use, with the phase reaching it and its bytes by category.)")
          .c_str());

  module.def(
      "profile_summary", &profile_summary, "report"_a, py::kw_only(),
      declared_argument(option::THREADS),
      with_threads(R"(Where a decoded profile's cycles went, as `quarn profile-summary --json`
writes it: a ProfileSummary. `report` is a ColumnarProfileReport (or a ProfileReport). InputError
for a report that is not whole (a tile outside the device or named twice, phases going back).)")
          .c_str());

  module.def("profile_summary_table", &profile_summary_table, "summary"_a, py::kw_only(),
             declared_argument(option::SUMMARY_VIEW), declared_argument(option::TOP),
             R"(The table `quarn profile-summary` prints: `by` "region", "kernel", "phase"
(critical tiles) or "tile", its `top` first rows.)");

  // fail_above defaults to None, so a plain call only returns the diff.
  module.def("profile_diff", &profile_diff, "before"_a, "after"_a, py::kw_only(),
             "fail_above"_a = py::none(), declared_argument(option::THREADS),
             with_threads(
                 R"(Compares two profiles of the same program, as `quarn profile-diff --json` writes
the comparison: a ProfileDiff. The reports are ColumnarProfileReport (or ProfileReport).
InputError when a report is not whole or they are not profiles of the same program. With
`fail_above` (a percentage: an int, a float such as 0.3, or a str such as "0.3", compared exactly
on its decimal value), PlanError when the total cycles grew by more than that percent of the
before total (from 0 cycles, by anything), the comparison in its `diff` attribute.)")
                 .c_str());

  module.def("profile_diff_table", &profile_diff_table, "diff"_a, py::kw_only(),
             declared_argument(option::TOP),
             R"(The tables `quarn profile-diff` prints, `top` rows each.)");

  // The defaults given here are converted by text_argument and tiles_argument at call time.
  module.def("profile_trace", &profile_trace, "report"_a, py::kw_only(),
             "program_name"_a = "program", "clock_hz"_a = py::none(), "tiles"_a = py::none(),
             R"(The timeline `quarn decode-profile --trace` writes, as Trace Event JSON text: one
track per tile, the process named `program_name`. `clock_hz` defaults to the report's own;
`tiles` selects logical tiles as the command's --tiles does ("0-7,100").)");

  // The template argument selects the SVG writer; the HTML registration below shares the same
  // body.
  module.def("memory_map_svg", &memory_map<false>, "profile"_a, py::kw_only(),
             "title"_a = "memory map", "tiles"_a = py::none(),
             R"(The memory map `quarn memory-profile --svg` draws, as SVG text; `tiles` selects
logical tiles as the command's --tiles does.)");

  module.def("memory_map_html", &memory_map<true>, "profile"_a, py::kw_only(),
             "title"_a = "memory map", "tiles"_a = py::none(),
             R"(The page `quarn memory-profile --html` draws, as HTML text.)");

  module.def("profile_summary_html", &profile_summary_html, "summary"_a, py::kw_only(),
             "title"_a = "profile summary",
             R"(The page `quarn profile-summary --html` draws, as HTML text.)");

  module.def("plan_templates", &plan_templates, "request"_a, "programs"_a,
             R"(Folds repeated phase ranges of the request's tile program into static code
templates, as `quarn plan-templates` does: StaticTemplatePlans. `programs` must hold the program
of `request.tile`. PlanError when the planner refuses.)");

  module.def("plan_runs", &plan_runs, "request"_a, "programs"_a,
             R"(Finds repeated exchange/compute pairs of the request's tile program that run
from a table of plan addresses, as `quarn plan-runs` does: ExchangeComputeRuns.)");

  // Both counts take their keywords and defaults from the example options' declarations.
  module.def("example", &example, "directory"_a, py::kw_only(),
             declared_argument(option::EXAMPLE_TILES), declared_argument(option::EXAMPLE_LAYERS),
             R"(Writes the full-chip example on which every planner runs, the files
`quarn example` writes, into `directory` (created if missing). Returns their paths. The files
are replaced together or not at all, as the command replaces them; a failed write raises the
OSError of the system's reason, naming the file.)");
}

}  // namespace quarn_python
