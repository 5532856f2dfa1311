#pragma once

// profile-steps, decode-profile and memory-profile: the profiling planners, as the command and the
// Python module run them. The names of the inputs (file paths for the command, argument names for
// Python) are what messages name.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn/compiler/lowered.hpp"
#include "quarn/io/profile_steps_file.hpp"
#include "quarn/ops/error.hpp"
#include "quarn/package.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/runtime/profile/profile_steps.hpp"
#include "quarn/runtime/profile/semantic_regions.hpp"

namespace quarn_ops {

using Programs = std::vector<quarn_compiler::LoweredTileProgram>;
using SemanticRegions = std::vector<quarn_runtime::StaticProfileRegion>;

struct ProfileStepsOptions {
  quarn_runtime::ProfileGranularity granularity = quarn_runtime::ProfileGranularity::Phase;
  std::uint64_t threads = 0;  // 0: every hardware thread
  std::string graph_name = "graph";
  std::string programs_name = "programs";
  std::string regions_name = "regions";
  // When given and set, the profile stops at its next program and is refused as
  // "{graph}: interrupted".
  const std::atomic<bool>* interrupt = nullptr;
};

// The profile of every program, in the programs' order, on the worker threads. Whatever the
// granularity, programs that do not fit the graph are input errors naming the first such program
// in order: "{programs}: program of tile {t} is not a tile of the {n}-tile schedule" or
// "{programs} does not fit {graph}: program of tile {t}: {what}"; a step outside the regions
// "{regions} does not fit {programs}: program of tile {t}: {what}".
[[nodiscard]] Result<quarn_io::ColumnarProfileStepsFile> profile_steps(
    const quarn_runtime::ExecutableGraph& graph, const Programs& programs,
    const std::optional<SemanticRegions>& regions, const ProfileStepsOptions& options);

struct DecodeProfileOptions {
  std::uint64_t clock_hz{};
  std::uint64_t threads = 0;  // 0: every hardware thread
  std::string layout_name = "layout";
  std::string result_name = "buffer";
  std::string regions_name = "regions";
};

// The layout with each tile's steps tagged with its semantic region (on copies of the tables: the
// given layout is left as it was), or the layout itself without regions.
[[nodiscard]] Result<quarn_runtime::ColumnarProfileLayout> tagged_layout(
    const quarn_runtime::ColumnarProfileLayout& layout,
    const std::optional<SemanticRegions>& regions, const DecodeProfileOptions& options);

// Where each tile's words lie in a result buffer of `size` bytes; an input error when the buffer
// does not hold them: "{layout} does not fit {result} ({size} bytes): {what}".
[[nodiscard]] Result<std::vector<quarn_runtime::ByteRange>> profile_word_ranges(
    const quarn_runtime::ColumnarProfileLayout& layout, std::uint64_t size,
    const DecodeProfileOptions& options);

// The report of the words of each range of `profile_word_ranges`, `words[t]` holding range t.
[[nodiscard]] quarn_runtime::ColumnarProfileReport decode_profile_words(
    const quarn_runtime::ColumnarProfileLayout& layout,
    std::span<const std::span<const std::uint8_t>> words, const DecodeProfileOptions& options);

// Both of the above on a whole result buffer in memory.
[[nodiscard]] Result<quarn_runtime::ColumnarProfileReport> decode_profile(
    const quarn_runtime::ColumnarProfileLayout& layout, std::span<const std::uint8_t> buffer,
    const DecodeProfileOptions& options);

// The cycles from the first sample's start to the last sample's end of the tile with the longest
// such span, modulo 2^32 as the device's counters wrap: the figure decode-profile prints.
[[nodiscard]] std::uint64_t longest_tile_span(const quarn_runtime::ColumnarProfileReport& report);

struct MemoryProfileOptions {
  std::uint64_t threads = 0;  // 0: every hardware thread
  std::string graph_name = "graph";
  // When given and set, the profile stops at its next tile and is refused as
  // "{graph}: interrupted".
  const std::atomic<bool>* interrupt = nullptr;
};

[[nodiscard]] Result<quarn_package::memory_profile::MemoryProfile> memory_profile(
    const quarn_runtime::ExecutableGraph& graph, const MemoryProfileOptions& options);

}  // namespace quarn_ops
