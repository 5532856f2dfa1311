// The command's subcommands as functions on model objects: each takes what the subcommand reads,
// checks its options as the command does, calls the same planner and returns what the subcommand
// writes. A planner that reads a record model (a graph, a memory profile, a request) runs with
// the GIL held: the record is the caller's mutable Python object, which another Python thread
// could change under it. Planners of read-only columnar profiles, or of copies, release it; the
// planners' own worker threads never need it.

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "example_files.hpp"
#include "files.hpp"
#include "module.hpp"
#include "peak_table.hpp"
#include "quarn/device.hpp"
#include "quarn/exchange.hpp"
#include "quarn/io/memory_map_picture.hpp"
#include "quarn/io/number_text.hpp"
#include "quarn/io/profile_summary_picture.hpp"
#include "quarn/io/tile_selection.hpp"
#include "quarn/io/trace.hpp"
#include "quarn/runtime/placement/executable_placement.hpp"
#include "quarn/runtime/placement/static_data_placement.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"
#include "quarn/runtime/profile/memory_peak.hpp"
#include "quarn/runtime/profile/memory_profile.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/runtime/profile/profile_diff.hpp"
#include "quarn/runtime/profile/profile_steps.hpp"
#include "quarn/runtime/profile/profile_summary.hpp"
#include "quarn/runtime/profile/schedule_index.hpp"
#include "quarn/runtime/profile/semantic_regions.hpp"
#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "quarn/runtime/static_codegen/template_planning.hpp"
#include "quarn/workloads/example.hpp"
#include "summary_table.hpp"

namespace quarn_python {
namespace {

using quarn_runtime::ExecutableGraph;
using Programs = std::vector<quarn_compiler::LoweredTileProgram>;
using Regions = std::vector<quarn_runtime::StaticProfileRegion>;

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// The command reads no graph of more tiles than the device has.
void check_graph(const ExecutableGraph& graph, std::string_view function) {
  if (graph.schedule.tile_count > quarn::device::VX40_TILE_COUNT) {
    throw py::value_error(
        fmt::format("{}: the graph's schedule has {} tiles, more than the {} "
                    "tiles of the device",
                    function, graph.schedule.tile_count, quarn::device::VX40_TILE_COUNT));
  }
}

quarn_io::Relocation relocate(const ExecutableGraph& graph,
                              const std::vector<quarn_runtime::ExecutableReservation>& reservations,
                              const py::object& threads_option) {
  check_graph(graph, "relocate");
  const unsigned threads = threads_argument(threads_option, "relocate");
  ExecutableGraph relocated = graph;
  auto relocation = planned(quarn_runtime::relocate_transient_allocations(
      relocated, quarn_exchange::Topology::vx40(), reservations, threads));
  return {.moved = relocation.moved,
          .records = std::move(relocation.records),
          .graph = std::move(relocated)};
}

struct PlaceOptions {
  std::uint32_t size{};
  std::uint32_t runtime_end{};
  std::uint32_t alignment = 8;
  std::optional<std::uint16_t> tile;
};

PlaceOptions place_options(const ExecutableGraph& graph, std::string_view function,
                           const py::object& size, const py::object& runtime_end,
                           const py::object& tile, const py::object& alignment) {
  check_graph(graph, function);
  PlaceOptions options;
  options.size = static_cast<std::uint32_t>(unsigned_argument(size, function, "size", 1, U32_MAX));
  options.runtime_end = static_cast<std::uint32_t>(
      unsigned_argument(runtime_end, function, "runtime_end", quarn::device::RUNTIME_IMAGE_BASE,
                        quarn::device::TILE_MEMORY_END, true));
  if (!alignment.is_none()) {
    const auto value =
        unsigned_argument(alignment, function, "alignment", 1, std::uint64_t{1} << 31);
    if (!std::has_single_bit(value)) {
      throw py::value_error(fmt::format("{}: alignment {} is not a power of two", function, value));
    }
    options.alignment = static_cast<std::uint32_t>(value);
  }
  if (!tile.is_none()) {
    const auto value =
        unsigned_argument(tile, function, "tile", 0, quarn::device::VX40_TILE_COUNT - 1);
    if (value >= graph.schedule.tile_count) {
      throw py::value_error(fmt::format("{}: tile {} is not a tile of the {}-tile schedule",
                                        function, value, graph.schedule.tile_count));
    }
    options.tile = static_cast<std::uint16_t>(value);
  }
  return options;
}

quarn_io::ExecutablePlacement place_executables(const ExecutableGraph& graph,
                                                const py::object& size,
                                                const py::object& runtime_end,
                                                const py::object& tile) {
  const PlaceOptions options =
      place_options(graph, "place_executables", size, runtime_end, tile, py::none());
  std::uint32_t base{};
  if (!options.tile) {
    base = planned(quarn_runtime::executable_region_base(graph, options.runtime_end, options.size));
  } else {
    std::vector<quarn::AddressRange> ranges;
    for (const auto& allocation : graph.schedule.allocations) {
      if (allocation.tile == *options.tile) {
        ranges.push_back(planned(quarn_runtime::allocation_range(allocation)));
      }
    }
    base = planned(quarn_runtime::executable_region_base_for_tile(
        ranges, options.tile, options.runtime_end, options.size, {}));
  }
  quarn_io::ExecutablePlacement placement{
      .runtime_end = options.runtime_end, .common_base = std::nullopt, .tiles = {}};
  if (options.tile) {
    placement.tiles.push_back({.tile = *options.tile, .base = base, .packed = std::nullopt});
  } else {
    placement.common_base = base;
  }
  return placement;
}

quarn_io::DataPlacement place_data(const ExecutableGraph& graph, const py::object& size,
                                   const py::object& runtime_end, const py::object& alignment,
                                   const py::object& tile) {
  const PlaceOptions options =
      place_options(graph, "place_data", size, runtime_end, tile, alignment);
  std::vector<std::vector<quarn::AddressRange>> ranges(graph.schedule.tile_count);
  for (const auto& allocation : graph.schedule.allocations) {
    if (allocation.tile >= ranges.size()) continue;
    ranges[allocation.tile].push_back(planned(quarn_runtime::allocation_range(allocation)));
  }
  quarn_io::DataPlacement placement{.runtime_end = options.runtime_end, .tiles = {}};
  const std::uint16_t first = options.tile.value_or(0);
  const std::uint16_t end =
      options.tile ? static_cast<std::uint16_t>(*options.tile + 1) : graph.schedule.tile_count;
  for (std::uint16_t each = first; each < end; ++each) {
    const auto base = planned(quarn_runtime::data_region_base_for_tile(
        ranges[each], each, options.runtime_end, options.size, options.alignment, {}));
    placement.tiles.push_back({.tile = each, .base = base, .packed = std::nullopt});
  }
  return placement;
}

void validate(const ExecutableGraph& graph) {
  check_graph(graph, "validate");
  if (const auto valid = graph.schedule.validate_allocations(); !valid) {
    throw PlanError(valid.error().message());
  }
}

quarn_runtime::ProfileGranularity granularity_argument(const py::handle& value) {
  return word_argument<quarn_runtime::ProfileGranularity>(
      value, "profile_steps", "granularity",
      {{"graph", quarn_runtime::ProfileGranularity::Graph},
       {"phase", quarn_runtime::ProfileGranularity::Phase},
       {"step", quarn_runtime::ProfileGranularity::Step}});
}

quarn_io::ColumnarProfileStepsFile profile_steps(const ExecutableGraph& graph,
                                                 const Programs& programs,
                                                 const py::object& granularity_word,
                                                 const std::optional<Regions>& regions,
                                                 const py::object& threads_option) {
  check_graph(graph, "profile_steps");
  const auto granularity = granularity_argument(granularity_word);
  const unsigned threads = threads_argument(threads_option, "profile_steps");
  read_or_raise(quarn_io::check_profile_numbers("programs", programs));
  for (const auto& program : programs) {
    if (program.tile >= graph.schedule.tile_count) {
      throw py::value_error(
          fmt::format("profile_steps: program of tile {} is not a tile of the {}-tile schedule",
                      program.tile, graph.schedule.tile_count));
    }
  }
  std::vector<quarn_runtime::ProfileStepsTable> tables;
  try {
    tables = quarn_runtime::profile_steps_tables(graph.schedule, programs, granularity, threads);
  } catch (const std::logic_error&) {
    // The first program that contradicts the schedule, named as the command names it.
    const quarn_runtime::ProfileScheduleIndex index(graph.schedule);
    for (const auto& program : programs) {
      try {
        (void)quarn_runtime::profile_steps_table(index, program, granularity);
      } catch (const std::logic_error& error) {
        throw PlanError(fmt::format("program of tile {}: {}", program.tile, error.what()));
      }
    }
    throw;
  }
  quarn_io::ColumnarProfileStepsFile profiles{.granularity = granularity, .tiles = {}};
  profiles.tiles.reserve(programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (regions) {
      if (auto tagged = quarn_runtime::annotate_semantic_regions(tables[i].steps, *regions);
          !tagged) {
        throw PlanError(
            fmt::format("program of tile {}: {}", programs[i].tile, tagged.error().message()));
      }
    }
    profiles.tiles.push_back({.tile = programs[i].tile, .profile = std::move(tables[i])});
  }
  return profiles;
}

// The bytes of a buffer object (bytes, bytearray, memoryview, a uint8 NumPy array), in place.
py::buffer_info byte_buffer(const py::object& buffer, std::string_view function) {
  if (!PyObject_CheckBuffer(buffer.ptr()) || py::isinstance<py::str>(buffer)) {
    throw py::type_error(fmt::format("{}: buffer must be bytes or a uint8 array, not {}", function,
                                     std::string(py::str(buffer.get_type().attr("__name__")))));
  }
  // The view is released by the buffer_info that owns it.
  auto* view = new Py_buffer();
  if (PyObject_GetBuffer(buffer.ptr(), view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
    delete view;
    PyErr_Clear();
    throw py::type_error(fmt::format("{}: buffer must be contiguous", function));
  }
  py::buffer_info info(view, true);
  if (info.itemsize != 1 || (info.format != "B" && info.format != "b" && info.format != "c")) {
    throw py::type_error(
        fmt::format("{}: buffer must hold bytes (uint8), not items of format "
                    "\"{}\"",
                    function, info.format));
  }
  return info;
}

// A profile model given as columns, or as its records, which are converted into `converted`.
template <class Columnar, class Records>
const Columnar& columnar_argument(const py::object& value, std::optional<Columnar>& converted,
                                  std::string_view function, std::string_view argument) {
  if (py::isinstance<Columnar>(value)) return value.cast<const Columnar&>();
  if (py::isinstance<Records>(value)) {
    converted = Columnar::from_records(value.cast<const Records&>());
    return *converted;
  }
  throw py::type_error(fmt::format("{}: {} must be a {} or a {}, not {}", function, argument,
                                   std::string(py::str(py::type::of<Columnar>().attr("__name__"))),
                                   std::string(py::str(py::type::of<Records>().attr("__name__"))),
                                   std::string(py::str(value.get_type().attr("__name__")))));
}

using Report = quarn_runtime::ColumnarProfileReport;

const Report& report_argument(const py::object& value, std::optional<Report>& converted,
                              std::string_view function, std::string_view argument) {
  return columnar_argument<Report, quarn_package::ProfileReport>(value, converted, function,
                                                                 argument);
}

quarn_runtime::ColumnarProfileReport decode_profile(const py::object& layout_argument,
                                                    const py::object& buffer,
                                                    const py::object& clock_hz_argument,
                                                    const std::optional<Regions>& regions,
                                                    const py::object& threads_option) {
  std::optional<quarn_runtime::ColumnarProfileLayout> converted;
  const auto& layout =
      columnar_argument<quarn_runtime::ColumnarProfileLayout, quarn_runtime::ProfileLayout>(
          layout_argument, converted, "decode_profile", "layout");
  const auto clock_hz = unsigned_argument(clock_hz_argument, "decode_profile", "clock_hz", 0,
                                          std::numeric_limits<std::uint64_t>::max());
  const unsigned threads = threads_argument(threads_option, "decode_profile");
  const py::buffer_info bytes = byte_buffer(buffer, "decode_profile");
  const std::span<const std::uint8_t> words(static_cast<const std::uint8_t*>(bytes.ptr),
                                            static_cast<std::size_t>(bytes.size));
  for (const auto& tile : layout.tiles) {
    if (!tile.steps) throw PlanError("a tile of the layout has no step table");
  }
  py::gil_scoped_release release;
  if (!regions) return planned(layout.decode(words, clock_hz, threads));
  // The layout is the caller's: its steps are tagged on a copy.
  quarn_runtime::ColumnarProfileLayout tagged = layout;
  for (auto& tile : tagged.tiles) {
    auto steps = std::make_shared<quarn_runtime::ProfileTable>(*tile.steps);
    if (auto done = quarn_runtime::annotate_semantic_regions(*steps, *regions); !done) {
      throw PlanError(fmt::format("profile of physical tile {}: {}", tile.physical_tile,
                                  done.error().message()));
    }
    tile.steps = std::move(steps);
  }
  return planned(tagged.decode(words, clock_hz, threads));
}

quarn_package::memory_profile::MemoryProfile memory_profile(const ExecutableGraph& graph,
                                                            const py::object& threads_option) {
  check_graph(graph, "memory_profile");
  const unsigned threads = threads_argument(threads_option, "memory_profile");
  return planned(quarn_runtime::allocator_memory_profile(graph, threads));
}

std::string memory_peak_table(const quarn_package::memory_profile::MemoryProfile& profile,
                              const py::object& top_argument, const py::object& threads_option) {
  const auto top = unsigned_argument(top_argument, "memory_peak_table", "top", 0,
                                     std::numeric_limits<std::size_t>::max());
  const unsigned threads = threads_argument(threads_option, "memory_peak_table");
  return quarn_cli::peak_table(profile, quarn_runtime::memory_peaks(profile, threads),
                               static_cast<std::size_t>(top));
}

quarn_runtime::ProfileSummary profile_summary(const py::object& report_given,
                                              const py::object& threads_option) {
  std::optional<Report> converted;
  const Report& report = report_argument(report_given, converted, "profile_summary", "report");
  const unsigned threads = threads_argument(threads_option, "profile_summary");
  py::gil_scoped_release release;
  return planned(quarn_runtime::summarize_profile(report, threads));
}

std::string profile_summary_table(const quarn_runtime::ProfileSummary& summary,
                                  const py::object& by, const py::object& top_argument) {
  const auto view =
      word_argument<quarn_cli::SummaryView>(by, "profile_summary_table", "by",
                                            {{"region", quarn_cli::SummaryView::Region},
                                             {"kernel", quarn_cli::SummaryView::Kernel},
                                             {"phase", quarn_cli::SummaryView::Phase},
                                             {"tile", quarn_cli::SummaryView::Tile}});
  const auto top = unsigned_argument(top_argument, "profile_summary_table", "top", 0,
                                     std::numeric_limits<std::size_t>::max());
  return quarn_cli::profile_summary_table(summary, view, static_cast<std::size_t>(top));
}

py::object profile_diff(const py::object& before_given, const py::object& after_given,
                        const py::object& fail_above_argument, const py::object& threads_option) {
  std::optional<Report> before_converted;
  std::optional<Report> after_converted;
  const Report& before = report_argument(before_given, before_converted, "profile_diff", "before");
  const Report& after = report_argument(after_given, after_converted, "profile_diff", "after");
  std::optional<double> fail_above;
  if (!fail_above_argument.is_none()) {
    fail_above = non_negative_argument(fail_above_argument, "profile_diff", "fail_above");
  }
  const unsigned threads = threads_argument(threads_option, "profile_diff");
  quarn_runtime::ProfileDiff diff;
  {
    py::gil_scoped_release release;
    diff = planned(quarn_runtime::diff_profiles(before, after, threads));
  }
  if (!fail_above || !diff.total_cycles.grew_more_than(*fail_above)) return py::cast(diff);
  // As the command does after writing the comparison: a refusal, which carries the comparison.
  const auto& total = diff.total_cycles;
  const auto percent = total.percent();
  const std::string message =
      percent ? fmt::format(
                    "the total cycles grew by {:.2f}%, more than the {}% that "
                    "fail_above allows",
                    *percent, *fail_above)
              : fmt::format("the total cycles grew from 0 to {}, more than fail_above allows",
                            quarn_io::grouped(total.after));
  const py::object error_class = py::module_::import("quarn._quarn").attr("PlanError");
  py::object error = error_class(message);
  error.attr("diff") = py::cast(std::move(diff));
  PyErr_SetObject(error_class.ptr(), error.ptr());
  throw py::error_already_set();
}

std::string profile_diff_table(const quarn_runtime::ProfileDiff& diff,
                               const py::object& top_argument) {
  const auto top = unsigned_argument(top_argument, "profile_diff_table", "top", 0,
                                     std::numeric_limits<std::size_t>::max());
  return quarn_cli::profile_diff_table(diff, static_cast<std::size_t>(top));
}

// The `tiles` option: logical tiles as the command's --tiles takes them ("0-7,100"), or None.
std::optional<quarn_io::TileSelection> tiles_argument(const py::object& value,
                                                      std::string_view function) {
  if (value.is_none()) return std::nullopt;
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error(fmt::format("{}: tiles must be a str such as \"0-7,100\", not {}",
                                     function,
                                     std::string(py::str(value.get_type().attr("__name__")))));
  }
  auto selection = quarn_io::parse_tile_selection(value.cast<std::string>(), "tiles");
  if (!selection) {
    throw py::value_error(fmt::format("{}: {}", function, selection.error().message()));
  }
  return std::move(*selection);
}

std::string text_argument(const py::object& value, std::string_view function,
                          std::string_view argument) {
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error(fmt::format("{}: {} must be a str, not {}", function, argument,
                                     std::string(py::str(value.get_type().attr("__name__")))));
  }
  return value.cast<std::string>();
}

// What a picture or trace writer streams, as text; its refusal as PlanError.
template <class Write>
std::string written_text(Write&& write) {
  std::ostringstream out;
  {
    if (const quarn_io::Result<void> done = write(out); !done) {
      throw PlanError(done.error().what());
    }
  }
  return std::move(out).str();
}

std::string profile_trace(const py::object& report_given, const py::object& program_name,
                          const py::object& clock_hz, const py::object& tiles) {
  std::optional<Report> converted;
  const Report& report = report_argument(report_given, converted, "profile_trace", "report");
  quarn_io::TraceOptions options{
      .program_name = text_argument(program_name, "profile_trace", "program_name"),
      .clock_hz = std::nullopt,
      .tiles = tiles_argument(tiles, "profile_trace"),
      .output_name = "trace"};
  if (!clock_hz.is_none()) {
    options.clock_hz = unsigned_argument(clock_hz, "profile_trace", "clock_hz", 0,
                                         std::numeric_limits<std::uint64_t>::max());
  }
  return written_text(
      [&](std::ostream& out) { return quarn_io::write_trace(out, report, options); });
}

template <bool Html>
std::string memory_map(const quarn_package::memory_profile::MemoryProfile& profile,
                       const py::object& title, const py::object& tiles) {
  const char* const function = Html ? "memory_map_html" : "memory_map_svg";
  const quarn_io::MemoryMapOptions options{.title = text_argument(title, function, "title"),
                                           .tiles = tiles_argument(tiles, function),
                                           .output_name = "memory map"};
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
  return written_text([&](std::ostream& out) {
    return quarn_io::write_profile_summary_html(out, summary, options);
  });
}

// The program of the request's tile, as the command looks it up.
const quarn_compiler::LoweredTileProgram& program_of(const Programs& programs, std::uint16_t tile,
                                                     std::string_view function) {
  const auto found = std::ranges::find(programs, tile, &quarn_compiler::LoweredTileProgram::tile);
  if (found == programs.end()) {
    throw py::value_error(fmt::format("{}: programs hold no program for tile {}", function, tile));
  }
  return *found;
}

quarn_runtime::static_codegen::StaticTemplatePlans plan_templates(
    const quarn_io::TemplateRequest& request, const Programs& programs) {
  const auto& program = program_of(programs, request.tile, "plan_templates");
  return planned(quarn_runtime::static_codegen::plan_static_templates(
      program, request.plan_addresses, request.plan_rows, request.plan_patches, request.regions,
      request.cursor, request.cyclic));
}

quarn_runtime::static_codegen::ExchangeComputeRuns plan_runs(
    const quarn_io::ExchangeComputeRunsRequest& request, const Programs& programs) {
  const auto& program = program_of(programs, request.tile, "plan_runs");
  return planned(quarn_runtime::static_codegen::plan_exchange_compute_runs(
      program, request.plan_addresses, request.cursor, request.enabled));
}

std::vector<std::filesystem::path> example(const std::filesystem::path& directory,
                                           const py::object& tiles_argument,
                                           const py::object& layers_argument) {
  const quarn_workloads::ExampleOptions options{
      .tiles = static_cast<std::uint16_t>(
          unsigned_argument(tiles_argument, "example", "tiles", 1, quarn::device::VX40_TILE_COUNT)),
      .layers = static_cast<std::uint16_t>(unsigned_argument(layers_argument, "example", "layers",
                                                             1, quarn_cli::EXAMPLE_MAX_LAYERS))};
  std::vector<std::filesystem::path> paths;
  std::string failure;
  {
    py::gil_scoped_release release;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
      failure = fmt::format("{}: cannot create directory: {}", directory.string(), error.message());
    } else {
      const quarn_workloads::Example built = quarn_workloads::make_example(options);
      for (const auto& file : quarn_cli::example_files(built)) {
        paths.push_back(directory / file.name);
        std::ofstream out(paths.back(), std::ios::binary | std::ios::trunc);
        if (out) file.write(out);
        out.flush();
        if (!out) {
          failure = fmt::format("{}: cannot write file: {}", paths.back().string(),
                                std::generic_category().message(errno));
          break;
        }
      }
    }
  }
  if (!failure.empty()) {
    PyErr_SetString(PyExc_OSError, failure.c_str());
    throw py::error_already_set();
  }
  return paths;
}

}  // namespace

void register_planners(py::module_& module) {
  using namespace pybind11::literals;
  const auto runtime_base = py::int_(quarn::device::RUNTIME_IMAGE_BASE);

  module.def("relocate", &relocate, "graph"_a, "reservations"_a, py::kw_only(), "threads"_a = 0,
             R"(Moves transient tensors out of the memory elements that measured executables will
take, as `quarn relocate` does. `reservations` holds one ExecutableReservation per logical tile.
Returns the Relocation (moved count, records of the moved allocations, relocated graph); the
given graph is left as it was. Raises PlanError with the planner's message when it refuses.)");

  module.def("place_executables", &place_executables, "graph"_a, py::kw_only(), "size"_a,
             "runtime_end"_a = runtime_base, "tile"_a = py::none(),
             R"(Finds whole memory elements for `size` bytes of executable code above
`runtime_end`: one base free on every tile, or on `tile` alone, as `quarn place-executables`
does. Returns the ExecutablePlacement the command writes. PlanError when nothing fits.)");

  module.def("place_data", &place_data, "graph"_a, py::kw_only(), "size"_a,
             "runtime_end"_a = runtime_base, "alignment"_a = 8, "tile"_a = py::none(),
             R"(Finds room for `size` bytes of static data (aligned to the power of two
`alignment`) above `runtime_end` on every tile, or on `tile` alone, as `quarn place-data` does.
Returns the DataPlacement the command writes. PlanError when a tile has no room.)");

  module.def("validate", &validate, "graph"_a,
             R"(Checks a graph's allocations against each other, as `quarn validate` does.
Returns None, or raises PlanError with the first fault.)");

  module.def("profile_steps", &profile_steps, "graph"_a, "programs"_a, py::kw_only(),
             "granularity"_a, "regions"_a = py::none(), "threads"_a = 0,
             R"(The profile steps and timestamp boundaries of every tile program, as
`quarn profile-steps` writes them: a ColumnarProfileStepsFile, one tile per program in the
programs' order. `granularity` is "graph", "phase" or "step" (or a ProfileGranularity);
`regions` (StaticProfileRegion list) tags each step with its semantic region. PlanError when a
program contradicts the schedule or a step lies outside the regions.)");

  module.def("decode_profile", &decode_profile, "layout"_a, "buffer"_a, py::kw_only(), "clock_hz"_a,
             "regions"_a = py::none(), "threads"_a = 0,
             R"(Decodes the cycle words of a host result buffer into a ColumnarProfileReport, as
`quarn decode-profile` does, from a ColumnarProfileLayout (or a ProfileLayout). `buffer` is any contiguous byte buffer (bytes, bytearray,
memoryview, a uint8 NumPy array), read in place. `regions` tags each sample's step with its
semantic region (the layout itself is left as it was). PlanError when the buffer is too short.)");

  module.def("memory_profile", &memory_profile, "graph"_a, py::kw_only(), "threads"_a = 0,
             R"(Every tile's memory as the allocator placed it, as `quarn memory-profile`
writes it: a MemoryProfile.)");

  module.def("memory_peak_table", &memory_peak_table, "profile"_a, py::kw_only(), "top"_a = 10,
             "threads"_a = 0,
             R"(The table `quarn memory-profile` prints: the `top` tiles with the highest peak in
use, with the phase reaching it and its bytes by category.)");

  module.def("profile_summary", &profile_summary, "report"_a, py::kw_only(), "threads"_a = 0,
             R"(Where a decoded profile's cycles went, as `quarn profile-summary --json`
writes it: a ProfileSummary. `report` is a ColumnarProfileReport (or a ProfileReport). PlanError for a report that cannot be summarised.)");

  module.def("profile_summary_table", &profile_summary_table, "summary"_a, py::kw_only(),
             "by"_a = "region", "top"_a = 10,
             R"(The table `quarn profile-summary` prints: `by` "region", "kernel", "phase"
(critical tiles) or "tile", its `top` first rows.)");

  module.def("profile_diff", &profile_diff, "before"_a, "after"_a, py::kw_only(),
             "fail_above"_a = py::none(), "threads"_a = 0,
             R"(Compares two profiles of the same program, as `quarn profile-diff --json` writes
the comparison: a ProfileDiff. The reports are ColumnarProfileReport (or ProfileReport). PlanError when they are not profiles of the same program; with
`fail_above` (percent), also PlanError when the total cycles grew by more, the comparison in its
`diff` attribute.)");

  module.def("profile_diff_table", &profile_diff_table, "diff"_a, py::kw_only(), "top"_a = 10,
             R"(The tables `quarn profile-diff` prints, `top` rows each.)");

  module.def("profile_trace", &profile_trace, "report"_a, py::kw_only(),
             "program_name"_a = "program", "clock_hz"_a = py::none(), "tiles"_a = py::none(),
             R"(The timeline `quarn decode-profile --trace` writes, as Trace Event JSON text: one
track per tile, the process named `program_name`. `clock_hz` defaults to the report's own;
`tiles` selects logical tiles as the command's --tiles does ("0-7,100").)");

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

  module.def("example", &example, "directory"_a, py::kw_only(), "tiles"_a = 1472, "layers"_a = 24,
             R"(Writes the full-chip example on which every planner runs, the files
`quarn example` writes, into `directory` (created if missing). Returns their paths.)");
}

}  // namespace quarn_python
