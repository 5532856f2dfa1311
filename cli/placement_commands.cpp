// relocate, place-executables, place-data and validate: the tile-memory planners on a graph file.

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "command.hpp"
#include "files.hpp"
#include "output_files.hpp"
#include "quarn/device.hpp"
#include "quarn/exchange.hpp"
#include "quarn/runtime/placement/executable_placement.hpp"
#include "quarn/runtime/placement/static_data_placement.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"

namespace quarn_cli {
namespace {

struct RelocateOptions {
  std::filesystem::path graph;
  std::filesystem::path reservations;
  std::filesystem::path output = "-";
};

int relocate(const RelocateOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const FileArgument inputs[] = {{"graph", options.graph},
                                 {"--reservations", options.reservations}};
  const FileArgument written[] = {{"-o", options.output}};
  if (int status = outputs.open(inputs, written); status != EXIT_DONE) return status;
  progress.stage("reading " + options.graph.string());
  auto graph = read_graph(options.graph);
  if (!graph) return file_error(graph.error());
  const auto reservations = quarn_io::read_reservations(options.reservations);
  if (!reservations) return file_error(reservations.error());

  progress.stage("relocating");
  auto relocation = quarn_runtime::relocate_transient_allocations(
      *graph, quarn_exchange::Topology::vx40(), *reservations);
  if (!relocation) return refuse(options.graph, relocation.error().message());
  const quarn_io::Relocation result{.moved = relocation->moved,
                                    .records = std::move(relocation->records),
                                    .graph = std::move(*graph)};
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_relocation(out, result); });
  if (int status = outputs.commit(progress); status != EXIT_DONE) return status;
  progress.done();
  if (!outputs.to_stdout()) {
    fmt::print("moved {} transient allocations on {} tiles out of the executables' elements\n",
               grouped(result.moved), grouped(result.graph.schedule.tile_count));
  }
  return EXIT_DONE;
}

// Every allocation range of `tile`, for the per-tile planners.
quarn_runtime::Result<std::vector<quarn::AddressRange>> tile_ranges(
    const quarn_runtime::ExecutableGraph& graph, std::uint16_t tile) {
  std::vector<quarn::AddressRange> ranges;
  for (const auto& allocation : graph.schedule.allocations) {
    if (allocation.tile != tile) continue;
    auto range = quarn_runtime::allocation_range(allocation);
    if (!range) return std::unexpected(range.error());
    ranges.push_back(*range);
  }
  return ranges;
}

struct PlaceOptions {
  std::filesystem::path graph;
  std::uint32_t runtime_end = quarn::device::RUNTIME_IMAGE_BASE;
  std::uint32_t size{};
  std::uint32_t alignment = 8;
  std::optional<std::uint16_t> tile;
  std::filesystem::path output = "-";
};

int check_tile(const PlaceOptions& options, const quarn_runtime::ExecutableGraph& graph) {
  if (options.tile && *options.tile >= graph.schedule.tile_count) {
    return report(EXIT_INPUT, fmt::format("--tile {} is not a tile of the {}-tile schedule",
                                          *options.tile, graph.schedule.tile_count));
  }
  return EXIT_DONE;
}

// Refuses, before any work, an output that would replace the graph.
int open_outputs(OutputFiles& outputs, const PlaceOptions& options) {
  const FileArgument inputs[] = {{"graph", options.graph}};
  const FileArgument written[] = {{"-o", options.output}};
  return outputs.open(inputs, written);
}

int place_executables(const PlaceOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  if (int status = open_outputs(outputs, options); status != EXIT_DONE) return status;
  progress.stage("reading " + options.graph.string());
  const auto graph = read_graph(options.graph);
  if (!graph) return file_error(graph.error());
  if (int status = check_tile(options, *graph); status != EXIT_DONE) return status;
  progress.stage("placing");
  const auto base = [&]() -> quarn_runtime::Result<std::uint32_t> {
    if (!options.tile) {
      return quarn_runtime::executable_region_base(*graph, options.runtime_end, options.size);
    }
    const auto ranges = tile_ranges(*graph, *options.tile);
    if (!ranges) return std::unexpected(ranges.error());
    return quarn_runtime::executable_region_base_for_tile(*ranges, options.tile,
                                                          options.runtime_end, options.size, {});
  }();
  if (!base) return refuse(options.graph, base.error().message());
  quarn_io::ExecutablePlacement placement{
      .runtime_end = options.runtime_end, .common_base = std::nullopt, .tiles = {}};
  if (options.tile) {
    placement.tiles.push_back({.tile = *options.tile, .base = *base, .packed = std::nullopt});
  } else {
    placement.common_base = *base;
  }
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_executable_placement(out, placement); });
  if (int status = outputs.commit(progress); status != EXIT_DONE) return status;
  progress.done();
  if (!outputs.to_stdout()) {
    fmt::print("{} bytes of executable code fit at 0x{:x} on {}\n", grouped(options.size), *base,
               options.tile ? fmt::format("tile {}", *options.tile) : "every tile");
  }
  return EXIT_DONE;
}

int place_data(const PlaceOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  if (int status = open_outputs(outputs, options); status != EXIT_DONE) return status;
  progress.stage("reading " + options.graph.string());
  const auto graph = read_graph(options.graph);
  if (!graph) return file_error(graph.error());
  if (int status = check_tile(options, *graph); status != EXIT_DONE) return status;
  progress.stage("placing");
  // Allocation ranges by tile, in one pass over the allocations.
  std::vector<std::vector<quarn::AddressRange>> ranges(graph->schedule.tile_count);
  for (const auto& allocation : graph->schedule.allocations) {
    if (allocation.tile >= ranges.size()) continue;
    auto range = quarn_runtime::allocation_range(allocation);
    if (!range) return refuse(options.graph, range.error().message());
    ranges[allocation.tile].push_back(*range);
  }
  quarn_io::DataPlacement placement{.runtime_end = options.runtime_end, .tiles = {}};
  const std::uint16_t first = options.tile.value_or(0);
  const std::uint16_t end =
      options.tile ? static_cast<std::uint16_t>(*options.tile + 1) : graph->schedule.tile_count;
  for (std::uint16_t tile = first; tile < end; ++tile) {
    const auto base = quarn_runtime::data_region_base_for_tile(
        ranges[tile], tile, options.runtime_end, options.size, options.alignment, {});
    if (!base) return refuse(options.graph, base.error().message());
    placement.tiles.push_back({.tile = tile, .base = *base, .packed = std::nullopt});
  }
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_data_placement(out, placement); });
  if (int status = outputs.commit(progress); status != EXIT_DONE) return status;
  progress.done();
  if (!outputs.to_stdout()) {
    fmt::print("{} bytes of static data placed on {} tiles\n", grouped(options.size),
               grouped(placement.tiles.size()));
  }
  return EXIT_DONE;
}

struct ValidateOptions {
  std::filesystem::path graph;
};

int validate(const ValidateOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  progress.stage("reading " + options.graph.string());
  const auto graph = read_graph(options.graph);
  if (!graph) return file_error(graph.error());
  progress.stage("validating");
  const auto valid = graph->schedule.validate_allocations();
  progress.done();
  if (!valid) return refuse(options.graph, valid.error().message());
  fmt::print("{}: {} allocations on {} tiles are valid\n", options.graph.string(),
             grouped(graph->schedule.allocations.size()), grouped(graph->schedule.tile_count));
  return EXIT_DONE;
}

void add_place_options(CLI::App& command, PlaceOptions& options) {
  command.add_option("graph", options.graph, "quarn.executable-graph file")
      ->required()
      ->check(existing_file());
  command.add_option("--size", options.size, "Bytes to place, at least 1; 0x... or decimal")
      ->required()
      ->transform(unsigned_number(1, std::numeric_limits<std::uint32_t>::max()));
  command
      .add_option("--runtime-end", options.runtime_end,
                  "End of the runtime image, at most the end of tile memory; 0x... or decimal")
      ->transform(
          unsigned_number(quarn::device::RUNTIME_IMAGE_BASE, quarn::device::TILE_MEMORY_END, true))
      ->default_str(fmt::format("0x{:x}", options.runtime_end));
  command.add_option("--tile", options.tile, "Plan for this logical tile only")
      ->transform(unsigned_number(0, quarn::device::VX40_TILE_COUNT - 1));
  command.add_option("-o,--output", options.output, "Output file (- or default: stdout)");
}

}  // namespace

void add_relocate(Context context) {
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
  command->add_option("--alignment", options->alignment, "Power-of-two alignment")
      ->transform(unsigned_number(1, std::uint32_t{1} << 31))
      ->check(power_of_two())
      ->capture_default_str();
  command->callback([context, options] { context.status = place_data(*options, context.global); });
}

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
