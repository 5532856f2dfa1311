// profile-steps, decode-profile and memory-profile: the profiling planners on files.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "command.hpp"
#include "files.hpp"
#include "quarn/io/memory_map_picture.hpp"
#include "quarn/io/raw_buffer.hpp"
#include "quarn/io/tile_selection.hpp"
#include "quarn/io/trace.hpp"
#include "quarn/ops/output_files.hpp"
#include "quarn/ops/peak_table.hpp"
#include "quarn/ops/placement.hpp"
#include "quarn/ops/profile.hpp"
#include "quarn/runtime/profile/memory_peak.hpp"

namespace quarn_cli {
namespace {

using quarn_ops::FileArgument;
using quarn_ops::OutputFiles;
namespace option = quarn_ops::option;

// The --tiles selection, when given.
quarn_ops::Result<std::optional<quarn_io::TileSelection>> tile_selection(
    const std::optional<std::string>& text) {
  // Without --tiles there is no selection, which the help text describes as every tile.
  if (!text) return std::nullopt;
  auto selection = quarn_ops::input(quarn_io::parse_tile_selection(*text));
  if (!selection) return std::unexpected(selection.error());
  return std::optional(std::move(*selection));
}

// The semantic regions of `file`, when one is given.
quarn_ops::Result<std::optional<quarn_ops::SemanticRegions>> read_regions(
    const std::filesystem::path& file) {
  // An empty path, the default when --regions is not given, yields no regions rather than an
  // error.
  if (file.empty()) return std::nullopt;
  auto regions = quarn_ops::input(quarn_io::read_semantic_regions(file));
  if (!regions) return std::unexpected(regions.error());
  return std::optional(std::move(*regions));
}

// Filled by CLI11 for profile-steps; an empty regions path means --regions was not given.
struct ProfileStepsOptions {
  std::filesystem::path graph;
  std::filesystem::path programs;
  quarn_runtime::ProfileGranularity granularity = quarn_runtime::ProfileGranularity::Phase;
  std::filesystem::path regions;
  std::filesystem::path output = "-";
};

// Reads the graph, the programs and the optional regions, then asks quarn_ops::profile_steps for
// every tile's steps at the chosen granularity. Each file name is passed along as text with the
// options.
int profile_steps(const ProfileStepsOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const FileArgument inputs[] = {
      {"graph", options.graph}, {"programs", options.programs}, {"--regions", options.regions}};
  const FileArgument written[] = {{"-o", options.output}};
  if (auto opened = outputs.open(inputs, written); !opened) return fail(opened.error());
  progress.stage("reading " + options.graph.string());
  const auto graph = quarn_ops::read_graph(options.graph);
  if (!graph) return fail(graph.error());
  progress.stage("reading " + options.programs.string());
  const auto programs = quarn_ops::input(quarn_io::read_lowered_programs(options.programs));
  if (!programs) return fail(programs.error());
  // Missing regions give an empty optional, and that empty optional is what profile_steps
  // receives.
  const auto regions = read_regions(options.regions);
  if (!regions) return fail(regions.error());

  progress.stage("profiling");
  const auto profiles = quarn_ops::profile_steps(*graph, *programs, *regions,
                                                 {.granularity = options.granularity,
                                                  .threads = global.threads,
                                                  .graph_name = options.graph.string(),
                                                  .programs_name = options.programs.string(),
                                                  .regions_name = options.regions.string()});
  if (!profiles) return fail(profiles.error());
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_profile_steps(out, *profiles); });
  if (auto committed = outputs.commit(progress); !committed) return fail(committed.error());
  progress.done();
  if (!outputs.to_stdout()) {
    // Steps are summed over tiles for the count line: tiles with 3 and 5 steps print "8 profile
    // steps on 2 tiles".
    std::uint64_t steps = 0;
    for (const auto& tile : profiles->tiles) steps += tile.profile.steps.size();
    fmt::print("{} profile steps on {} tiles\n", grouped(steps), grouped(profiles->tiles.size()));
  }
  return EXIT_DONE;
}

// The words of each range, where `read_raw_ranges` put them in `bytes`.
std::vector<std::span<const std::uint8_t>> spans_of(
    std::span<const std::uint8_t> bytes, std::span<const quarn_runtime::ByteRange> ranges) {
  std::vector<std::span<const std::uint8_t>> spans;
  spans.reserve(ranges.size());
  // Each range takes the next range.size() bytes from the front, so bytes must hold the ranges
  // back to back in the same order. Ranges of 8 and 16 bytes over 24 bytes give bytes[0,8) and
  // bytes[8,24). The spans point into bytes, which must outlive them.
  for (const auto& range : ranges) {
    spans.push_back(bytes.first(static_cast<std::size_t>(range.size())));
    bytes = bytes.subspan(static_cast<std::size_t>(range.size()));
  }
  return spans;
}

// Filled by CLI11 for decode-profile. An empty trace or regions path means that option was not
// given, and tiles is used only for the trace.
struct DecodeOptions {
  std::filesystem::path layout;
  std::filesystem::path result;
  std::uint64_t clock_hz{};
  std::filesystem::path output = "-";
  std::filesystem::path regions;
  std::filesystem::path trace;
  std::optional<std::string> tiles;
};

// Reads the layout, tags it, locates the tiles' words in the result buffer, reads just those words
// and decodes them. It then writes the report and the optional trace, returning at the first
// error.
int decode_profile(const DecodeOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const FileArgument inputs[] = {
      {"layout", options.layout}, {"result", options.result}, {"--regions", options.regions}};
  const FileArgument written[] = {{"-o", options.output}, {"--trace", options.trace, true}};
  if (auto opened = outputs.open(inputs, written); !opened) return fail(opened.error());
  // The tile selection is parsed after the outputs are opened and before any input is read.
  const auto tiles = tile_selection(options.tiles);
  if (!tiles) return fail(tiles.error());
  // Refused before anything is read, since the trace divides cycles by clock_hz. Without --trace,
  // a clock of 0 passes, and the count line below prints 0 ms for it.
  if (!options.trace.empty() && options.clock_hz == 0) {
    return report(EXIT_INPUT, "--trace needs a --clock-hz above 0 to turn cycles into time");
  }
  // The same options are passed to tagged_layout, profile_word_ranges and decode_profile_words.
  const quarn_ops::DecodeProfileOptions decode{.clock_hz = options.clock_hz,
                                               .threads = global.threads,
                                               .layout_name = options.layout.string(),
                                               .result_name = options.result.string(),
                                               .regions_name = options.regions.string()};
  progress.stage("reading " + options.layout.string());
  const auto read = quarn_ops::input(quarn_io::read_columnar_profile_layout(options.layout));
  if (!read) return fail(read.error());
  const auto regions = read_regions(options.regions);
  if (!regions) return fail(regions.error());
  // The layout is tagged with the regions, when given, before any word is located through it.
  const auto layout = quarn_ops::tagged_layout(*read, *regions, decode);
  if (!layout) return fail(layout.error());
  // Only the tiles' words are read: a result buffer may be far larger than memory.
  progress.stage("reading " + options.result.string());
  // Only the buffer's size is taken here. From it and the layout, profile_word_ranges works out
  // which ranges to read, and it may refuse before any word is read.
  const auto result_size = quarn_ops::input(quarn_io::raw_buffer_size(options.result));
  if (!result_size) return fail(result_size.error());
  const auto ranges = quarn_ops::profile_word_ranges(*layout, *result_size, decode);
  if (!ranges) return fail(ranges.error());
  const auto words = quarn_ops::input(quarn_io::read_raw_ranges(options.result, *ranges));
  if (!words) return fail(words.error());
  progress.stage("decoding");
  // decode_profile_words returns the report directly, with no error to check. Its spans come from
  // splitting words at the same ranges read_raw_ranges was given.
  const auto decoded = quarn_ops::decode_profile_words(*layout, spans_of(*words, *ranges), decode);
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_profile_report(out, decoded); });
  if (!options.trace.empty()) {
    // The trace writer returns the write's result, and it captures decoded and tiles by reference,
    // so both must live until commit.
    outputs.add(options.trace, "writing " + options.trace.string(), [&](std::ostream& out) {
      return quarn_io::write_trace(out, decoded,
                                   {.program_name = options.layout.string(),
                                    .tiles = *tiles,
                                    .output_name = options.trace.string()});
    });
  }
  if (auto committed = outputs.commit(progress); !committed) return fail(committed.error());
  progress.done();
  if (!outputs.to_stdout()) {
    std::uint64_t samples = 0;
    for (const auto& tile : decoded.tiles) samples += tile.size();
    // The span is in cycles, and the millisecond figure is 1e3 times span over clock_hz. So
    // 2,000,000 cycles at 1,000,000,000 Hz print 2.000 ms, and a clock of 0 prints 0.000 instead
    // of dividing by zero.
    const std::uint64_t span = quarn_ops::longest_tile_span(decoded);
    fmt::print(
        "decoded {} samples on {} tiles; the longest tile span is {} cycles ({:.3f} ms at {} Hz)\n",
        grouped(samples), grouped(decoded.tiles.size()), grouped(span),
        options.clock_hz == 0
            ? 0.0
            : 1e3 * static_cast<double>(span) / static_cast<double>(options.clock_hz),
        grouped(options.clock_hz));
  }
  return EXIT_DONE;
}

// Filled by CLI11 for memory-profile. top defaults to 10 rows of the peak table, and an empty svg
// or html path means that map is off.
struct MemoryProfileOptions {
  std::filesystem::path graph;
  std::filesystem::path output = "-";
  std::uint64_t top = 10;
  std::filesystem::path svg;
  std::filesystem::path html;
  std::optional<std::string> tiles;
};

// Reads the graph and builds its memory profile. Then it adds a writer for the profile and for
// each map asked for, commits them together and prints the peak table.
int memory_profile(const MemoryProfileOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  // Unlike in decode-profile, the tile selection is parsed before the outputs are opened, so a bad
  // --tiles fails before any opening.
  const auto tiles = tile_selection(options.tiles);
  if (!tiles) return fail(tiles.error());
  OutputFiles outputs;
  const FileArgument inputs[] = {{"graph", options.graph}};
  const FileArgument written[] = {
      {"-o", options.output}, {"--svg", options.svg, true}, {"--html", options.html, true}};
  if (auto opened = outputs.open(inputs, written); !opened) return fail(opened.error());
  progress.stage("reading " + options.graph.string());
  const auto graph = quarn_ops::read_graph(options.graph);
  if (!graph) return fail(graph.error());
  progress.stage("profiling");
  // The profile is built once and shared by the -o writer, both maps and the peak table.
  const auto profile = quarn_ops::memory_profile(
      *graph, {.threads = global.threads, .graph_name = options.graph.string()});
  if (!profile) return fail(profile.error());
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_memory_profile(out, *profile); });
  using MapWriter =
      quarn_io::Result<void> (*)(std::ostream&, const quarn_package::memory_profile::MemoryProfile&,
                                 const quarn_io::MemoryMapOptions&);
  // Pairs each optional map path with its writer, so one loop adds whichever of --svg and --html
  // were given; the entries hold pointers into options.
  const std::pair<const std::filesystem::path*, MapWriter> maps[] = {
      {&options.svg, quarn_io::write_memory_map_svg},
      {&options.html, quarn_io::write_memory_map_html}};
  for (const auto& [path, write] : maps) {
    // A map whose path is empty was not asked for and gets no writer.
    if (path->empty()) continue;
    outputs.add(*path, "drawing " + path->string(),
                [&, path = path, write = write](std::ostream& out) {
                  return write(out, *profile,
                               {.title = "memory map of " + options.graph.string(),
                                .tiles = *tiles,
                                .output_name = path->string()});
                });
  }
  if (auto committed = outputs.commit(progress); !committed) return fail(committed.error());
  progress.done();
  if (!outputs.to_stdout()) {
    // Printed only when no output file went to stdout. The peaks come from
    // quarn_runtime::memory_peaks with the worker-thread count, and top is narrowed to size_t for
    // the table.
    fmt::print("{}", quarn_ops::peak_table(*profile,
                                           quarn_runtime::memory_peaks(
                                               *profile, quarn_ops::worker_threads(global.threads)),
                                           static_cast<std::size_t>(options.top)));
  }
  return EXIT_DONE;
}

}  // namespace

// Each add_ function registers one subcommand whose callback runs after parse, using the options
// CLI11 filled in.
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
  add_option(*command, option::GRANULARITY, options->granularity)->required();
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
  // --trace and --tiles are optional, while --clock-hz is required even without a trace.
  auto options = std::make_shared<DecodeOptions>();
  auto* command = context.app.add_subcommand(
      "decode-profile", "Decode the cycle words of a host result buffer into a profile report");
  command->add_option("layout", options->layout, "quarn.profile-layout file")
      ->required()
      ->check(existing_file());
  command->add_option("result", options->result, "Host result buffer, raw bytes")
      ->required()
      ->check(existing_file());
  add_option(*command, option::CLOCK_HZ, options->clock_hz)->required();
  command->add_option("-o,--output", options->output,
                      "quarn.profile-report file (- or default: stdout)");
  command
      ->add_option("--regions", options->regions,
                   "quarn.semantic-regions file: tag each sample with its region")
      ->check(existing_file());
  command->add_option(
      "--trace", options->trace,
      "Also write the timeline as Trace Event JSON, one track per tile (- for stdout)");
  command->add_option("--tiles", options->tiles,
                      "Logical tiles in the trace, such as 0-7,100 (default: every tile)");
  command->callback(
      [context, options] { context.status = decode_profile(*options, context.global); });
}

void add_memory_profile(Context context) {
  // memory-profile can write up to three files: the profile, an SVG map and an HTML map.
  auto options = std::make_shared<MemoryProfileOptions>();
  auto* command = context.app.add_subcommand(
      "memory-profile",
      "Describe every tile's memory, and print the tiles with the highest peak in use");
  command->add_option("graph", options->graph, "quarn.executable-graph file")
      ->required()
      ->check(existing_file());
  command->add_option("-o,--output", options->output,
                      "quarn.memory-profile file (- or default: stdout)");
  add_option(*command, option::TOP, options->top);
  command->add_option("--svg", options->svg, "Also draw the memory map as SVG (- for stdout)");
  command->add_option(
      "--html", options->html,
      "Also draw the memory map in a self-contained HTML page with a peak table (- for stdout)");
  command->add_option("--tiles", options->tiles,
                      "Logical tiles in the maps, such as 0-7,100 (default: every tile)");
  command->callback(
      [context, options] { context.status = memory_profile(*options, context.global); });
}

}  // namespace quarn_cli
