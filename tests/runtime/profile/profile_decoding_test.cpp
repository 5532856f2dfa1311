/*
 * Checks ProfileLayout::decode and its columnar twin. decode reads each tile's little-endian
 * 32-bit cycle words from a host result buffer into a ProfileReport. The columnar layout must
 * round-trip through records() and reject the same ranges with the same messages. A tile's bytes
 * start at output_offset plus its file_offset. With boundary samples, n steps read n + 1 words and
 * sample i runs from word i to word i + 1; otherwise each step reads its own start/end pair. Any
 * range past the buffer fails the whole decode, including an empty one starting past it or one
 * whose end overflows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "quarn/runtime/profile/profile_decoding.hpp"

namespace quarn_runtime {
namespace {

using quarn_package::ProfileStep;
using Bytes = std::vector<std::uint8_t>;

// Step i gets local index and phase i, so each decoded sample can be matched to its layout row.
std::vector<ProfileStep> steps(std::uint32_t count) {
  std::vector<ProfileStep> list;
  for (std::uint32_t i = 0; i < count; ++i) {
    list.push_back({.local_index = i, .phase = i, .operation = "step-" + std::to_string(i)});
  }
  return list;
}

// Packs each word low byte first, so {11, 23} becomes the bytes 11 0 0 0 23 0 0 0.
Bytes little_endian(std::initializer_list<std::uint32_t> words) {
  Bytes bytes;
  for (const auto word : words) {
    for (unsigned shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return bytes;
}

// (start, end) of every sample of every tile.
using Cycles = std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>;

Cycles cycles_of(const quarn_package::ProfileReport& report) {
  Cycles cycles;
  for (const auto& tile : report.tiles) {
    auto& list = cycles.emplace_back();
    for (const auto& sample : tile.samples) list.emplace_back(sample.start_cycle, sample.end_cycle);
  }
  return cycles;
}

TEST(ProfileLayoutDecode, ReadsEachTilesWordsInItsFormat) {
  struct Case {
    const char* name;
    ProfileLayout layout;
    Bytes output;
    Cycles cycles;
  };
  // In the file-offset case, output_offset 8 plus file_offset 4 starts the tile at byte 12, which
  // is word 3, so its one pair is (5, 9). The wrapped case keeps end 16 below start 4294967280,
  // exactly as read.
  const Case cases[] = {
      {"boundary samples share adjacent words",
       {.tiles = {{.physical_tile = 7, .steps = steps(2), .boundary_samples = true}}},
       little_endian({11, 23, 47}),
       {{{11, 23}, {23, 47}}}},
      {"pairs without boundary samples",
       {.tiles = {{.physical_tile = 7, .steps = steps(1)}}},
       little_endian({11, 23, 47}),
       {{{11, 23}}}},
      {"a tile without steps needs one word with boundary samples",
       {.tiles = {{.steps = {}, .boundary_samples = true}, {.file_offset = 4, .steps = {}}}},
       little_endian({1}),
       {{}, {}}},
      {"file offsets count from the output offset",
       {.output_offset = 8, .tiles = {{.file_offset = 4, .steps = steps(1)}}},
       little_endian({0, 0, 0, 5, 9}),
       {{{5, 9}}}},
      {"wrapped counters pass through",
       {.tiles = {{.steps = steps(1), .boundary_samples = true}}},
       little_endian({4294967280U, 16}),
       {{{4294967280U, 16}}}},
      {"empty profile area at the buffer's end",
       {.output_offset = 4, .tiles = {{.steps = {}}}},
       little_endian({1}),
       {{}}},
      {"tiles may share and skip bytes",
       {.tiles =
            {{.physical_tile = 1, .file_offset = 4, .steps = steps(1)},
             {.physical_tile = 2, .file_offset = 0, .steps = steps(2), .boundary_samples = true}}},
       little_endian({1, 2, 3}),
       {{{2, 3}}, {{1, 2}, {2, 3}}}},
  };
  for (const auto& [name, layout, output, cycles] : cases) {
    SCOPED_TRACE(name);
    const auto report = layout.decode(output, 1'500'000'000);
    ASSERT_TRUE(report) << report.error().message();
    // The columns decode the same samples, each referring to a row of the layout's own table.
    const auto columnar = ColumnarProfileLayout::from_records(layout);
    EXPECT_EQ(columnar.records(), layout);
    const auto columns = columnar.decode(output, 1'500'000'000);
    ASSERT_TRUE(columns) << columns.error().message();
    // The columnar decode must give the same samples as the row decode, whichever side is
    // converted.
    EXPECT_EQ(columns->records(), *report);
    EXPECT_EQ(ColumnarProfileReport::from_records(*report), *columns);
    for (std::size_t t = 0; t < columns->tiles.size(); ++t) {
      EXPECT_EQ(columns->tiles[t].steps, columnar.tiles[t].steps);
    }
    // The clock rate passed to decode is stored in the report as given.
    EXPECT_EQ(report->clock_hz, 1'500'000'000U);
    EXPECT_EQ(cycles_of(*report), cycles);
    for (std::size_t t = 0; t < layout.tiles.size(); ++t) {
      EXPECT_EQ(report->tiles[t].physical_tile, layout.tiles[t].physical_tile);
      for (std::size_t i = 0; i < layout.tiles[t].steps.size(); ++i) {
        EXPECT_EQ(report->tiles[t].samples[i].step, layout.tiles[t].steps[i]);
      }
    }
  }
}

TEST(ProfileLayoutDecode, RejectsRangesOutsideTheHostResult) {
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    ProfileLayout layout;
    const char* message;
  };
  const Case cases[] = {
      {"output offset past the end",
       {.output_offset = 13},
       "profile output offset exceeds host result"},
      {"two pairs need 16 bytes",
       {.tiles = {{.steps = steps(2)}}},
       "profile tile range exceeds host result"},
      {"boundary word beyond an empty area",
       {.output_offset = 12, .tiles = {{.steps = {}, .boundary_samples = true}}},
       "profile tile range exceeds host result"},
      {"empty range starting past the area",
       {.output_offset = 12, .tiles = {{.file_offset = 1}}},
       "profile tile range exceeds host result"},
      {"range end overflowing",
       {.tiles = {{.file_offset = MAX - 3, .steps = steps(1)}}},
       "profile tile range exceeds host result"},
      {"a later tile fails the whole decode",
       {.tiles = {{.steps = steps(1)}, {.file_offset = 8, .steps = steps(1)}}},
       "profile tile range exceeds host result"},
  };
  // The buffer is twelve bytes. An output offset of 12 passes the offset check and 13 does not.
  // Two pairs need 16 bytes, and a tile at file offset 8 also needs 16.
  const auto output = little_endian({11, 23, 47});
  for (const auto& [name, layout, message] : cases) {
    SCOPED_TRACE(name);
    const auto report = layout.decode(output, 1);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(), message);
    // A columnar layout built from the same records must fail the same way.
    const auto columns = ColumnarProfileLayout::from_records(layout).decode(output, 1);
    ASSERT_FALSE(columns);
    EXPECT_EQ(columns.error().message(), message);
  }
}

}  // namespace
}  // namespace quarn_runtime
