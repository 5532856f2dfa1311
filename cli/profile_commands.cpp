// profile-steps, decode-profile and memory-profile: the profiling planners on files.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "command.hpp"
#include "files.hpp"
#include "output_files.hpp"
#include "peak_table.hpp"
#include "quarn/io/memory_map_picture.hpp"
#include "quarn/io/raw_buffer.hpp"
#include "quarn/io/tile_selection.hpp"
#include "quarn/io/trace.hpp"
#include "quarn/runtime/profile/memory_profile.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/runtime/profile/profile_steps.hpp"
#include "quarn/runtime/profile/schedule_index.hpp"
#include "quarn/runtime/profile/semantic_regions.hpp"

namespace quarn_cli {
namespace {

// The --tiles selection, when given.
quarn_io::Result<std::optional<quarn_io::TileSelection>> tile_selection(const std::string& text,
                                                                        bool given) {
  if (!given) return std::nullopt;
  auto selection = quarn_io::parse_tile_selection(text);
  if (!selection) return std::unexpected(selection.error());
  return std::optional(std::move(*selection));
}

struct ProfileStepsOptions {
  std::filesystem::path graph;
  std::filesystem::path programs;
  quarn_runtime::ProfileGranularity granularity = quarn_runtime::ProfileGranularity::Phase;
  std::filesystem::path regions;
  std::filesystem::path output = "-";
};

int profile_steps(const ProfileStepsOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const FileArgument inputs[] = {
      {"graph", options.graph}, {"programs", options.programs}, {"--regions", options.regions}};
  const FileArgument written[] = {{"-o", options.output}};
  if (int status = outputs.open(inputs, written); status != EXIT_DONE) return status;
  progress.stage("reading " + options.graph.string());
  const auto graph = read_graph(options.graph);
  if (!graph) return file_error(graph.error());
  progress.stage("reading " + options.programs.string());
  const auto programs = quarn_io::read_lowered_programs(options.programs);
  if (!programs) return file_error(programs.error());
  if (auto fit = quarn_io::check_profile_numbers(options.programs.string(), *programs); !fit) {
    return file_error(fit.error());
  }
  std::optional<std::vector<quarn_runtime::StaticProfileRegion>> regions;
  if (!options.regions.empty()) {
    auto read = quarn_io::read_semantic_regions(options.regions);
    if (!read) return file_error(read.error());
    regions = std::move(*read);
  }
  for (const auto& program : *programs) {
    if (program.tile >= graph->schedule.tile_count) {
      return report(
          EXIT_INPUT,
          fmt::format("{}: program of tile {} is not a tile of the {}-tile schedule",
                      options.programs.string(), program.tile, graph->schedule.tile_count));
    }
  }

  progress.stage("profiling");
  const quarn_runtime::ProfileScheduleIndex index(graph->schedule);
  quarn_io::ColumnarProfileStepsFile profiles{.granularity = options.granularity, .tiles = {}};
  profiles.tiles.reserve(programs->size());
  std::uint64_t steps = 0;
  for (const auto& program : *programs) {
    quarn_runtime::ProfileStepsTable profile;
    try {
      profile = quarn_runtime::profile_steps_table(index, program, options.granularity);
    } catch (const std::logic_error& error) {
      // The program contradicts the schedule: the two input files do not belong together.
      return does_not_fit(options.programs, options.graph.string(),
                          fmt::format("program of tile {}: {}", program.tile, error.what()));
    }
    if (regions) {
      if (auto tagged = quarn_runtime::annotate_semantic_regions(profile.steps, *regions);
          !tagged) {
        return does_not_fit(
            options.regions, options.programs.string(),
            fmt::format("program of tile {}: {}", program.tile, tagged.error().message()));
      }
    }
    steps += profile.steps.size();
    profiles.tiles.push_back({.tile = program.tile, .profile = std::move(profile)});
  }
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_profile_steps(out, profiles); });
  if (int status = outputs.commit(progress); status != EXIT_DONE) return status;
  progress.done();
  if (!outputs.to_stdout()) {
    fmt::print("{} profile steps on {} tiles\n", grouped(steps), grouped(profiles.tiles.size()));
  }
  return EXIT_DONE;
}

// The words of each range, where `read_raw_ranges` put them in `bytes`.
std::vector<std::span<const std::uint8_t>> spans_of(
    std::span<const std::uint8_t> bytes, std::span<const quarn_runtime::ByteRange> ranges) {
  std::vector<std::span<const std::uint8_t>> spans;
  spans.reserve(ranges.size());
  for (const auto& range : ranges) {
    spans.push_back(bytes.first(static_cast<std::size_t>(range.size())));
    bytes = bytes.subspan(static_cast<std::size_t>(range.size()));
  }
  return spans;
}

struct DecodeOptions {
  std::filesystem::path layout;
  std::filesystem::path result;
  std::uint64_t clock_hz{};
  std::filesystem::path output = "-";
  std::filesystem::path regions;
  std::filesystem::path trace;
  std::string tiles;
  bool tiles_given = false;
};

int decode_profile(const DecodeOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const FileArgument inputs[] = {
      {"layout", options.layout}, {"result", options.result}, {"--regions", options.regions}};
  const FileArgument written[] = {{"-o", options.output}, {"--trace", options.trace, true}};
  if (int status = outputs.open(inputs, written); status != EXIT_DONE) return status;
  const auto tiles = tile_selection(options.tiles, options.tiles_given);
  if (!tiles) return file_error(tiles.error());
  if (!options.trace.empty() && options.clock_hz == 0) {
    return report(EXIT_INPUT, "--trace needs a --clock-hz above 0 to turn cycles into time");
  }
  progress.stage("reading " + options.layout.string());
  auto layout = quarn_io::read_columnar_profile_layout(options.layout);
  if (!layout) return file_error(layout.error());
  if (!options.regions.empty()) {
    const auto regions = quarn_io::read_semantic_regions(options.regions);
    if (!regions) return file_error(regions.error());
    for (auto& tile : layout->tiles) {
      if (auto tagged = quarn_runtime::annotate_semantic_regions(*tile.steps, *regions); !tagged) {
        return does_not_fit(options.regions, options.layout.string(),
                            fmt::format("profile of physical tile {}: {}", tile.physical_tile,
                                        tagged.error().message()));
      }
    }
  }
  // Only the tiles' words are read: a result buffer may be far larger than memory.
  progress.stage("reading " + options.result.string());
  const auto result_size = quarn_io::raw_buffer_size(options.result);
  if (!result_size) return file_error(result_size.error());
  const auto ranges = layout->tile_ranges(*result_size);
  if (!ranges) {
    return does_not_fit(options.layout,
                        fmt::format("{} ({} bytes)", options.result.string(), *result_size),
                        ranges.error().message());
  }
  const auto words = quarn_io::read_raw_ranges(options.result, *ranges);
  if (!words) return file_error(words.error());
  progress.stage("decoding");
  const auto decoded = layout->decode_words(spans_of(*words, *ranges), options.clock_hz);
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_profile_report(out, decoded); });
  if (!options.trace.empty()) {
    outputs.add(options.trace, "writing " + options.trace.string(), [&](std::ostream& out) {
      return quarn_io::write_trace(out, decoded,
                                   {.program_name = options.layout.string(),
                                    .tiles = *tiles,
                                    .output_name = options.trace.string()});
    });
  }
  if (int status = outputs.commit(progress); status != EXIT_DONE) return status;
  progress.done();
  if (!outputs.to_stdout()) {
    std::uint64_t samples = 0;
    // Cycles are counted modulo 2^32, as the device's counters wrap.
    std::uint64_t longest = 0;
    for (const auto& tile : decoded.tiles) {
      samples += tile.size();
      if (tile.size() == 0) continue;
      longest = std::max<std::uint64_t>(
          longest, static_cast<std::uint32_t>(tile.end_cycles.back() - tile.start_cycles.front()));
    }
    fmt::print(
        "decoded {} samples on {} tiles; the longest tile ran {} cycles ({:.3f} ms at {} Hz)\n",
        grouped(samples), grouped(decoded.tiles.size()), grouped(longest),
        options.clock_hz == 0
            ? 0.0
            : 1e3 * static_cast<double>(longest) / static_cast<double>(options.clock_hz),
        grouped(options.clock_hz));
  }
  return EXIT_DONE;
}

struct MemoryProfileOptions {
  std::filesystem::path graph;
  std::filesystem::path output = "-";
  std::size_t top = 10;
  std::filesystem::path svg;
  std::filesystem::path html;
  std::string tiles;
  bool tiles_given = false;
};

int memory_profile(const MemoryProfileOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  const auto tiles = tile_selection(options.tiles, options.tiles_given);
  if (!tiles) return file_error(tiles.error());
  OutputFiles outputs;
  const FileArgument inputs[] = {{"graph", options.graph}};
  const FileArgument written[] = {
      {"-o", options.output}, {"--svg", options.svg, true}, {"--html", options.html, true}};
  if (int status = outputs.open(inputs, written); status != EXIT_DONE) return status;
  progress.stage("reading " + options.graph.string());
  const auto graph = read_graph(options.graph);
  if (!graph) return file_error(graph.error());
  progress.stage("profiling");
  const auto profile = quarn_runtime::allocator_memory_profile(*graph);
  if (!profile) return refuse(options.graph, profile.error().message());
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_memory_profile(out, *profile); });
  using MapWriter =
      quarn_io::Result<void> (*)(std::ostream&, const quarn_package::memory_profile::MemoryProfile&,
                                 const quarn_io::MemoryMapOptions&);
  const std::pair<const std::filesystem::path*, MapWriter> maps[] = {
      {&options.svg, quarn_io::write_memory_map_svg},
      {&options.html, quarn_io::write_memory_map_html}};
  for (const auto& [path, write] : maps) {
    if (path->empty()) continue;
    outputs.add(*path, "drawing " + path->string(),
                [&, path = path, write = write](std::ostream& out) {
                  return write(out, *profile,
                               {.title = "memory map of " + options.graph.string(),
                                .tiles = *tiles,
                                .output_name = path->string()});
                });
  }
  if (int status = outputs.commit(progress); status != EXIT_DONE) return status;
  progress.done();
  if (!outputs.to_stdout()) {
    fmt::print("{}", peak_table(*profile, quarn_runtime::memory_peaks(*profile), options.top));
  }
  return EXIT_DONE;
}

}  // namespace

void add_profile_steps(Context context) {
  auto options = std::make_shared<ProfileStepsOptions>();
  auto* command = context.app.add_subcommand(
      "profile-steps", "Profile steps and timestamp boundaries of every tile program");
  command->add_option("graph", options->graph, "quarn.executable-graph file")
      ->required()
      ->check(existing_file());
  command->add_option("programs", options->programs, "quarn.lowered-programs file")
      ->required()
      ->check(existing_file());
  const std::vector<std::pair<std::string, quarn_runtime::ProfileGranularity>> granularities{
      {"graph", quarn_runtime::ProfileGranularity::Graph},
      {"phase", quarn_runtime::ProfileGranularity::Phase},
      {"step", quarn_runtime::ProfileGranularity::Step}};
  command->add_option("--granularity", options->granularity, "graph, phase or step")
      ->required()
      ->transform(one_of(granularities));
  command
      ->add_option("--regions", options->regions,
                   "quarn.semantic-regions file: tag each step with its region")
      ->check(existing_file());
  command->add_option("-o,--output", options->output,
                      "quarn.profile-steps file (- or default: stdout)");
  command->callback(
      [context, options] { context.status = profile_steps(*options, context.global); });
}

void add_decode_profile(Context context) {
  auto options = std::make_shared<DecodeOptions>();
  auto* command = context.app.add_subcommand(
      "decode-profile", "Decode the cycle words of a host result buffer into a profile report");
  command->add_option("layout", options->layout, "quarn.profile-layout file")
      ->required()
      ->check(existing_file());
  command->add_option("result", options->result, "Host result buffer, raw bytes")
      ->required()
      ->check(existing_file());
  command->add_option("--clock-hz", options->clock_hz, "Tile clock frequency")
      ->required()
      ->transform(unsigned_number(0, std::numeric_limits<std::uint64_t>::max()));
  command->add_option("-o,--output", options->output,
                      "quarn.profile-report file (- or default: stdout)");
  command
      ->add_option("--regions", options->regions,
                   "quarn.semantic-regions file: tag each sample with its region")
      ->check(existing_file());
  command->add_option(
      "--trace", options->trace,
      "Also write the timeline as Trace Event JSON, one track per tile (- for stdout)");
  command
      ->add_option("--tiles", options->tiles,
                   "Logical tiles in the trace, such as 0-7,100 (default: every tile)")
      ->each([options](const std::string&) { options->tiles_given = true; });
  command->callback(
      [context, options] { context.status = decode_profile(*options, context.global); });
}

void add_memory_profile(Context context) {
  auto options = std::make_shared<MemoryProfileOptions>();
  auto* command = context.app.add_subcommand(
      "memory-profile",
      "Describe every tile's memory, and print the tiles with the highest peak in use");
  command->add_option("graph", options->graph, "quarn.executable-graph file")
      ->required()
      ->check(existing_file());
  command->add_option("-o,--output", options->output,
                      "quarn.memory-profile file (- or default: stdout)");
  command->add_option("--top", options->top, "Tiles in the printed table")
      ->transform(unsigned_number(0, std::numeric_limits<std::size_t>::max()))
      ->capture_default_str();
  command->add_option("--svg", options->svg, "Also draw the memory map as SVG (- for stdout)");
  command->add_option(
      "--html", options->html,
      "Also draw the memory map in a self-contained HTML page with a peak table (- for stdout)");
  command
      ->add_option("--tiles", options->tiles,
                   "Logical tiles in the maps, such as 0-7,100 (default: every tile)")
      ->each([options](const std::string&) { options->tiles_given = true; });
  command->callback(
      [context, options] { context.status = memory_profile(*options, context.global); });
}

}  // namespace quarn_cli
