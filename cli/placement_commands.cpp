// relocate, place-executables, place-data and validate: the tile-memory planners on a graph file.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "command.hpp"
#include "files.hpp"
#include "quarn/io/error.hpp"
#include "quarn/ops/output_files.hpp"
#include "quarn/ops/placement.hpp"

namespace quarn_cli {
namespace {

using quarn_ops::FileArgument;
using quarn_ops::OutputFiles;
namespace option = quarn_ops::option;

// Filled by CLI11 as relocate's arguments are parsed; an output of "-" means stdout.
struct RelocateOptions {
  std::filesystem::path graph;
  std::filesystem::path reservations;
  std::filesystem::path output = "-";
};

// Opens the outputs, reads the graph and reservations, relocates and commits, stopping at the
// first failure with fail. The graph is moved into the planner, and the relocated graph is read
// back from result->graph.
int relocate(const RelocateOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const FileArgument inputs[] = {{"graph", options.graph},
                                 {"--reservations", options.reservations}};
  const FileArgument written[] = {{"-o", options.output}};
  // Opening comes before any reading, with the inputs named, so a bad output path stops the
  // command before the graph is loaded.
  if (auto opened = outputs.open(inputs, written); !opened) return fail(opened.error());
  progress.stage("reading " + options.graph.string());
  auto graph = quarn_ops::read_graph(options.graph);
  if (!graph) return fail(graph.error());
  const auto reservations = quarn_ops::input(quarn_io::read_reservations(options.reservations));
  if (!reservations) return fail(reservations.error());

  progress.stage("relocating");
  const auto result =
      quarn_ops::relocate(std::move(*graph), *reservations,
                          {.threads = global.threads, .graph_name = options.graph.string()});
  if (!result) return fail(result.error());
  // The writer runs at commit, after this line, so it captures result by reference; result must
  // stay alive until commit returns.
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_relocation(out, *result); });
  if (auto committed = outputs.commit(progress); !committed) return fail(committed.error());
  progress.done();
  // The count line is printed only when no output file was sent to stdout, so piped output holds
  // just that file's bytes.
  if (!outputs.to_stdout()) {
    fmt::print("moved {} transient allocations on {} tiles out of the executables' elements\n",
               grouped(result->moved), grouped(result->graph.schedule.tile_count));
  }
  return EXIT_DONE;
}

// Shared by place-executables and place-data. Only place-data sets alignment from the command
// line, so place-executables always sends 8.
struct PlaceOptions {
  std::filesystem::path graph;
  std::uint64_t runtime_end = quarn::device::RUNTIME_IMAGE_BASE;
  std::uint64_t size{};
  std::uint64_t alignment = 8;
  std::optional<std::uint64_t> tile;
  std::filesystem::path output = "-";

  // Builds the planner's options, narrowing each parsed value to the planner's field width and
  // passing the graph's path and the tile flag's name as text.
  [[nodiscard]] quarn_ops::PlaceOptions planned() const {
    return {.size = static_cast<std::uint32_t>(size),
            .runtime_end = static_cast<std::uint32_t>(runtime_end),
            .alignment = static_cast<std::uint32_t>(alignment),
            .tile = tile ? std::optional(static_cast<std::uint16_t>(*tile)) : std::nullopt,
            .graph_name = graph.string(),
            .tile_option = "--tile"};
  }
};

// Opens the output, refusing before any work one that would replace the graph, and reads the
// graph.
quarn_ops::Result<quarn_runtime::ExecutableGraph> open_and_read(OutputFiles& outputs,
                                                                Progress& progress,
                                                                const PlaceOptions& options) {
  const FileArgument inputs[] = {{"graph", options.graph}};
  const FileArgument written[] = {{"-o", options.output}};
  if (auto opened = outputs.open(inputs, written); !opened) return std::unexpected(opened.error());
  progress.stage("reading " + options.graph.string());
  return quarn_ops::read_graph(options.graph);
}

int place_executables(const PlaceOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  // open_and_read does the opening and reading shared with place-data; a failure in either comes
  // back as the error here.
  const auto graph = open_and_read(outputs, progress, options);
  if (!graph) return fail(graph.error());
  progress.stage("placing");
  const auto placement = quarn_ops::place_executables(*graph, options.planned());
  // A planner failure returns before any writer is added, so nothing is written.
  if (!placement) return fail(placement.error());
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_executable_placement(out, *placement); });
  if (auto committed = outputs.commit(progress); !committed) return fail(committed.error());
  progress.done();
  if (!outputs.to_stdout()) {
    // The printed address is the common base when there is one, else the first tile's base, else
    // 0. With no common base and a first tile based at 0x4000, it prints 0x4000.
    const std::uint32_t base = placement->common_base.value_or(
        placement->tiles.empty() ? 0 : placement->tiles.front().base.value_or(0));
    fmt::print("{} bytes of executable code fit at 0x{:x} on {}\n", grouped(options.size), base,
               options.tile ? fmt::format("tile {}", *options.tile) : "every tile");
  }
  return EXIT_DONE;
}

int place_data(const PlaceOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const auto graph = open_and_read(outputs, progress, options);
  if (!graph) return fail(graph.error());
  progress.stage("placing");
  const auto placement = quarn_ops::place_data(*graph, options.planned());
  if (!placement) return fail(placement.error());
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_data_placement(out, *placement); });
  if (auto committed = outputs.commit(progress); !committed) return fail(committed.error());
  progress.done();
  if (!outputs.to_stdout()) {
    fmt::print("{} bytes of static data placed on {} tiles\n", grouped(options.size),
               grouped(placement->tiles.size()));
  }
  return EXIT_DONE;
}

struct ValidateOptions {
  std::filesystem::path graph;
};

int validate(const ValidateOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  progress.stage("reading " + options.graph.string());
  const auto graph = quarn_ops::read_graph(options.graph);
  if (!graph) return fail(graph.error());
  progress.stage("validating");
  const auto valid = quarn_ops::validate(*graph, options.graph.string());
  progress.done();
  if (!valid) return fail(valid.error());
  fmt::print("{}: {} allocations on {} tiles are valid\n",
             quarn_io::printable_text(options.graph.string()),
             grouped(graph->schedule.allocations.size()), grouped(graph->schedule.tile_count));
  return EXIT_DONE;
}

// Options that both placement commands take; place-data adds --alignment after calling this.
void add_place_options(CLI::App& command, PlaceOptions& options) {
  command.add_option("graph", options.graph, "quarn.executable-graph file")
      ->required()
      ->check(existing_file());
  add_option(command, option::SIZE, options.size)->required();
  add_option(command, option::RUNTIME_END, options.runtime_end);
  add_option(command, option::TILE, options.tile);
  command.add_option("-o,--output", options.output, "Output file (- or default: stdout)");
}

}  // namespace

void add_relocate(Context context) {
  // The options live in a shared_ptr held by the callback. CLI11 fills them during parse, and the
  // callback reads them after add_relocate has returned.
  auto options = std::make_shared<RelocateOptions>();
  auto* command = context.app.add_subcommand(
      "relocate", "Move transient tensors out of the elements measured executables will take");
  command->add_option("graph", options->graph, "quarn.executable-graph file")
      ->required()
      ->check(existing_file());
  command->add_option("--reservations", options->reservations, "quarn.reservations file")
      ->required()
      ->check(existing_file());
  command->add_option(
      "-o,--output", options->output,
      "quarn.relocation file: moved records and relocated graph (- or default: stdout)");
  // The lambda is not mutable, so assigning context.status writes through to the status main
  // returns.
  command->callback([context, options] { context.status = relocate(*options, context.global); });
}

void add_place_executables(Context context) {
  auto options = std::make_shared<PlaceOptions>();
  auto* command = context.app.add_subcommand(
      "place-executables",
      "Find whole memory elements for executable code, on one tile or common to all");
  add_place_options(*command, *options);
  command->callback(
      [context, options] { context.status = place_executables(*options, context.global); });
}

void add_place_data(Context context) {
  auto options = std::make_shared<PlaceOptions>();
  auto* command = context.app.add_subcommand(
      "place-data", "Find room for static data on one tile or on every tile");
  add_place_options(*command, *options);
  add_option(*command, option::ALIGNMENT, options->alignment);
  command->callback([context, options] { context.status = place_data(*options, context.global); });
}

// validate registers only the graph argument, with no -o, since it writes nothing but a line to
// stdout.
void add_validate(Context context) {
  auto options = std::make_shared<ValidateOptions>();
  auto* command =
      context.app.add_subcommand("validate", "Check a graph's allocations against each other");
  command->add_option("graph", options->graph, "quarn.executable-graph file")
      ->required()
      ->check(existing_file());
  command->callback([context, options] { context.status = validate(*options, context.global); });
}

}  // namespace quarn_cli
