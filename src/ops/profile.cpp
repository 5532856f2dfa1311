/*
 * Prepares and reads per-tile cycle profiles. profile_steps builds one step table for each program
 * against the graph's schedule, and can tag those tables with semantic regions. tagged_layout does
 * the same tagging on copies of a layout's tables. The decode functions turn result buffers or
 * word spans into reports using that layout. Tagging runs through tag_tables and check_regions,
 * which both this file's builders share. Each failure is sorted into an input fault, a refusal, or
 * a case where two inputs do not fit together, and each names the files involved.
 */
#include "quarn/ops/profile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "common/interrupted.hpp"
#include "common/parallel_for_tiles.hpp"
#include "quarn/io/lowered_programs_file.hpp"
#include "quarn/io/profile_steps_file.hpp"
#include "quarn/ops/options.hpp"
#include "quarn/ops/placement.hpp"
#include "quarn/runtime/profile/memory_profile.hpp"

namespace quarn_ops {
namespace {

// Tags every table of `tables` (named by `tile_of(t)` in messages) with `regions`, on the worker
// threads; the error is the first in table order.
template <class Tables, class Name>
Result<void> tag_tables(Tables& tables, const SemanticRegions& regions, unsigned threads,
                        const std::string& regions_name, const std::string& companion,
                        Name tile_of) {
  // There is one slot per table, so each thread writes only its own entry without locking.
  // Scanning the slots afterwards reports the lowest-index failure, whichever thread finished
  // first.
  std::vector<std::optional<quarn_runtime::Error>> faults(tables.size());
  quarn::detail::parallel_for_tiles(tables.size(), threads, [&](std::size_t t) {
    if (auto tagged = quarn_runtime::annotate_semantic_regions(tables[t].table(), regions);
        !tagged) {
      faults[t] = tagged.error();
    }
  });
  for (std::size_t t = 0; t < faults.size(); ++t) {
    if (faults[t]) {
      // A failure is blamed on the regions not fitting the companion input, and the message is
      // prefixed with the table's name from tile_of.
      return std::unexpected(Error::does_not_fit(
          regions_name, companion, fmt::format("{}: {}", tile_of(t), faults[t]->message())));
    }
  }
  return {};
}

// A result buffer of `size` bytes that does not hold the layout's words.
Error buffer_does_not_fit(std::uint64_t size, const quarn_runtime::Error& error,
                          const DecodeProfileOptions& options) {
  // The buffer is named with its byte size, as in "<result name> (4096 bytes)", against the
  // layout.
  return Error::does_not_fit(options.layout_name,
                             fmt::format("{} ({} bytes)", options.result_name, size),
                             error.message());
}

// Regions out of order are a fault of the regions alone, refused whatever the steps.
Result<void> check_regions(const std::optional<SemanticRegions>& regions,
                           const std::string& regions_name) {
  // Absent regions always pass.
  if (!regions) return {};
  if (auto ordered = quarn_runtime::check_semantic_regions(*regions); !ordered) {
    return std::unexpected(
        Error::at(ErrorKind::Input, regions_name, {}, ordered.error().message()));
  }
  return {};
}

// Gives tag_tables one table() accessor over tables that are owned elsewhere. It owns nothing, so
// the tables it points to must outlive it.
template <class Table>
struct TableRef {
  Table* pointer;
  Table& table() const { return *pointer; }
};

}  // namespace

Result<quarn_io::ColumnarProfileStepsFile> profile_steps(
    const quarn_runtime::ExecutableGraph& graph, const Programs& programs,
    const std::optional<SemanticRegions>& regions, const ProfileStepsOptions& options) {
  // The checks run in a fixed order: the graph's tile count, the program numbers, the region
  // order, then each program's tile. So an input with several faults reports the first in that
  // order.
  if (auto fits = check_graph(graph, options.graph_name); !fits) {
    return std::unexpected(fits.error());
  }
  if (auto fits = input(quarn_io::check_profile_numbers(options.programs_name, programs)); !fits) {
    return std::unexpected(fits.error());
  }
  if (auto ordered = check_regions(regions, options.regions_name); !ordered) {
    return std::unexpected(ordered.error());
  }
  for (const auto& program : programs) {
    if (program.tile >= graph.schedule.tile_count) {
      return std::unexpected(
          Error::at(ErrorKind::Input, options.programs_name, {},
                    fmt::format("program of tile {} is not a tile of the {}-tile schedule",
                                program.tile, graph.schedule.tile_count)));
    }
  }
  const unsigned threads = worker_threads(options.threads);
  auto tables = quarn_runtime::profile_steps_tables(graph.schedule, programs, options.granularity,
                                                    threads, options.interrupt);
  // Interruption is tested before the general failure below. Without that order, a run that was
  // stopped would be reported as the programs not fitting the graph.
  if (!tables && quarn::detail::interrupted(options.interrupt)) {
    // Stopped part way: "interrupted", refused as the other planners word it.
    return std::unexpected(Error::refused(options.graph_name, tables.error()));
  }
  if (!tables) {
    // The programs contradict the schedule: the two inputs do not belong together.
    return std::unexpected(
        Error::does_not_fit(options.programs_name, options.graph_name, tables.error().message()));
  }
  if (regions) {
    std::vector<TableRef<quarn_runtime::ProfileTable>> refs;
    refs.reserve(tables->size());
    // The refs point into *tables, which stays in place until the final loop moves the tables out,
    // and tagging changes each steps table in place.
    for (auto& table : *tables) refs.push_back({&table.steps});
    if (auto tagged = tag_tables(
            refs, *regions, threads, options.regions_name, options.programs_name,
            [&](std::size_t t) { return fmt::format("program of tile {}", programs[t].tile); });
        !tagged) {
      return std::unexpected(tagged.error());
    }
  }
  quarn_io::ColumnarProfileStepsFile profiles{.granularity = options.granularity, .tiles = {}};
  profiles.tiles.reserve(programs.size());
  // Each program is paired with the table at the same index, and that table is moved into the
  // file.
  for (std::size_t i = 0; i < programs.size(); ++i) {
    profiles.tiles.push_back({.tile = programs[i].tile, .profile = std::move((*tables)[i])});
  }
  return profiles;
}

Result<quarn_runtime::ColumnarProfileLayout> tagged_layout(
    const quarn_runtime::ColumnarProfileLayout& layout,
    const std::optional<SemanticRegions>& regions, const DecodeProfileOptions& options) {
  // Copying the layout copies its shared step pointers, so until they are replaced both layouts
  // see the same tables.
  quarn_runtime::ColumnarProfileLayout tagged = layout;
  for (const auto& tile : tagged.tiles) {
    // This is checked before region order and before the no-regions return, so a layout missing a
    // step table is refused even without regions.
    if (!tile.steps) {
      return std::unexpected(Error::at(ErrorKind::Input, options.layout_name, {},
                                       "a tile of the layout has no step table"));
    }
  }
  if (auto ordered = check_regions(regions, options.regions_name); !ordered) {
    return std::unexpected(ordered.error());
  }
  if (!regions) return tagged;
  // The caller's tables may be shared with other layouts: each tile is tagged on a copy.
  std::vector<TableRef<quarn_runtime::ProfileTable>> refs;
  refs.reserve(tagged.tiles.size());
  for (auto& tile : tagged.tiles) {
    // Only the pointer in `tagged` is replaced, so the tables in `layout` stay untagged.
    tile.steps = std::make_shared<quarn_runtime::ProfileTable>(*tile.steps);
    refs.push_back({tile.steps.get()});
  }
  if (auto done = tag_tables(refs, *regions, worker_threads(options.threads), options.regions_name,
                             options.layout_name,
                             [&](std::size_t t) {
                               return fmt::format("profile of physical tile {}",
                                                  tagged.tiles[t].physical_tile);
                             });
      !done) {
    return std::unexpected(done.error());
  }
  return tagged;
}

Result<std::vector<quarn_runtime::ByteRange>> profile_word_ranges(
    const quarn_runtime::ColumnarProfileLayout& layout, std::uint64_t size,
    const DecodeProfileOptions& options) {
  // If the layout's tile_ranges fails for this size, it is reported as the result of that size not
  // fitting the layout.
  auto ranges = layout.tile_ranges(size);
  if (!ranges) {
    return std::unexpected(Error::does_not_fit(
        options.layout_name, fmt::format("{} ({} bytes)", options.result_name, size),
        ranges.error().message()));
  }
  return std::move(*ranges);
}

quarn_runtime::ColumnarProfileReport decode_profile_words(
    const quarn_runtime::ColumnarProfileLayout& layout,
    std::span<const std::span<const std::uint8_t>> words, const DecodeProfileOptions& options) {
  // The decode result is passed straight through, with no error mapping.
  return layout.decode_words(words, options.clock_hz, worker_threads(options.threads));
}

Result<quarn_runtime::ColumnarProfileReport> decode_profile(
    const quarn_runtime::ColumnarProfileLayout& layout, std::span<const std::uint8_t> buffer,
    const DecodeProfileOptions& options) {
  auto report = layout.decode(buffer, options.clock_hz, worker_threads(options.threads));
  // A decode failure is blamed on the buffer not fitting the layout, with the buffer's size shown.
  if (!report) return std::unexpected(buffer_does_not_fit(buffer.size(), report.error(), options));
  return std::move(*report);
}

std::uint64_t longest_tile_span(const quarn_runtime::ColumnarProfileReport& report) {
  std::uint64_t longest = 0;
  for (const auto& tile : report.tiles) {
    // Tiles with no samples are skipped, so a report without samples gives 0.
    if (tile.size() == 0) continue;
    // Cycles are counted modulo 2^32, as the device's counters wrap.
    longest = std::max<std::uint64_t>(
        longest, static_cast<std::uint32_t>(tile.end_cycles.back() - tile.start_cycles.front()));
  }
  return longest;
}

Result<quarn_package::memory_profile::MemoryProfile> memory_profile(
    const quarn_runtime::ExecutableGraph& graph, const MemoryProfileOptions& options) {
  if (auto fits = check_graph(graph, options.graph_name); !fits) {
    return std::unexpected(fits.error());
  }
  auto profile = quarn_runtime::allocator_memory_profile(graph, worker_threads(options.threads),
                                                         options.interrupt);
  // A failed memory profile, an interrupted one included, is refused under the graph's name.
  if (!profile) return std::unexpected(Error::refused(options.graph_name, profile.error()));
  return std::move(*profile);
}

}  // namespace quarn_ops
