/*
 * Checks summarize_profile, check_profile_report and nearest_rank against hand-worked reports,
 * against a reference summarizer on random reports, and against exact error messages. Handmade
 * reports are written as records and turned into columnar form through columns() before
 * summarizing. The reference reads the record form directly, so each handmade case binds both
 * paths to one expected summary. Every summarizing or checking call is repeated at several thread
 * counts, and all of them must give identical figures and identical first faults. Broken reports
 * are built as columnar tiles over one shared table.
 */
#include "quarn/runtime/profile/profile_summary.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarn_testing/profile_reports.hpp"
#include "reference/profile_summary_reference.hpp"

namespace quarn_runtime {
namespace {

using quarn_package::ProfileReport;
using quarn_testing::profiled_tile;
using enum quarn_package::ProfileStepKind;

// Builds the columnar form the summarizer takes from the record form the reference takes.
ColumnarProfileReport columns(const ProfileReport& report) {
  return ColumnarProfileReport::from_records(report);
}

// Every figure of small reports, worked out by hand; each case on one and on several threads.
TEST(ProfileSummary, HandmadeReportsGiveTheFiguresWorkedOutByHand) {
  // Group entries read as name, samples, total, the value on the longest tile, tiles having the
  // group, then the per-tile smallest, median, 95th percentile and largest. In the idle-tile case
  // region "" is 100 on tile 0 and 5 on tile 1, giving {5, 5, 100, 100}. Tile 2 has no samples and
  // is not counted. Kernel "" is 0 on tile 0, the longest tile. Groups are listed by total,
  // largest first.
  struct Case {
    const char* name;
    // Tiles in the report's order, which the expected tile list keeps.
    ProfileReport report;
    // A phase entry holds the phase, its tile count, the tile with most work there (lowest
    // physical on a tie), that work and the median work. A critical-tile entry counts the phases a
    // tile leads and sums its lead over the median. In the tie case tile 9 leads phase 2 with 500
    // against the median 200 of {500, 100, 200}, hence 300. Tile 3 wins the 100 to 100 tie of
    // phase 0 by its lower number, and tile 7 wins phase 1 the same way.
    ProfileSummary expected;
  };
  // Case one: tile 5 totals 300 + 50 + 200 + 10 = 560. Phase 0 counts only the 300 of compute,
  // because synchronization is not work, while phase 1 counts 200 + 10 = 210 including idle.
  // Kernel "" gathers the three kernel-less steps, 50 + 200 + 10 = 260. In the wrapped case totals
  // exceed 32 bits: 512 + 4294967295 = 4294967807 for kernel k. Median tile cycles in the third
  // case rank 0, 5, 100 and take 5.
  const Case cases[] = {
      {"one tile: synchronization is no work, idle is",
       {.clock_hz = 1000,
        .tiles = {profiled_tile(5, {{0, Compute, "gemm", "embed", 300},
                                    {0, Synchronization, "", "", 50},
                                    {1, Exchange, "", "embed", 200},
                                    {1, Idle, "", "layer", 10}})}},
       {.clock_hz = 1000,
        .samples = 4,
        .total_cycles = 560,
        .longest_tile = 5,
        .longest_tile_cycles = 560,
        .median_tile_cycles = 560,
        .regions = {{"embed", 2, 500, 500, 1, {500, 500, 500, 500}},
                    {"", 1, 50, 50, 1, {50, 50, 50, 50}},
                    {"layer", 1, 10, 10, 1, {10, 10, 10, 10}}},
        .kernels = {{"gemm", 1, 300, 300, 1, {300, 300, 300, 300}},
                    {"", 3, 260, 260, 1, {260, 260, 260, 260}}},
        .tiles = {{5, 4, 300, 200, 50, 10, 1, 560}},
        .phases = {{0, 1, 5, 300, 300}, {1, 1, 5, 210, 210}},
        .critical_tiles = {{5, 2, 0}}}},
      // Tile 3 runs longest only because it synchronizes longest: it is never critical by work
      // but where it ties, and the lowest physical tile wins a tie whatever the report's order.
      {"ties for the critical tile",
       {.clock_hz = 1000,
        .tiles = {profiled_tile(9, {{0, Compute, "k", "r", 100},
                                    {1, Compute, "k", "r", 70},
                                    {2, Compute, "k", "r", 500}}),
                  profiled_tile(3, {{0, Compute, "k", "r", 100},
                                    {1, Compute, "k", "r", 20},
                                    {2, Compute, "k", "r", 100},
                                    {2, Synchronization, "", "", 1000}}),
                  profiled_tile(7, {{0, Compute, "k", "r", 40},
                                    {1, Compute, "k", "r", 70},
                                    {2, Compute, "k", "r", 200}})}},
       {.clock_hz = 1000,
        .samples = 10,
        .total_cycles = 2200,
        .longest_tile = 3,
        .longest_tile_cycles = 1220,
        .median_tile_cycles = 670,
        .regions = {{"r", 9, 1200, 220, 3, {220, 310, 670, 670}},
                    {"", 1, 1000, 1000, 1, {1000, 1000, 1000, 1000}}},
        .kernels = {{"k", 9, 1200, 220, 3, {220, 310, 670, 670}},
                    {"", 1, 1000, 1000, 1, {1000, 1000, 1000, 1000}}},
        .tiles = {{9, 3, 670, 0, 0, 0, 0, 670},
                  {3, 4, 220, 0, 1000, 0, 0, 1220},
                  {7, 3, 310, 0, 0, 0, 0, 310}},
        .phases = {{0, 3, 3, 100, 100}, {1, 3, 7, 70, 70}, {2, 3, 9, 500, 200}},
        .critical_tiles = {{9, 1, 300}, {3, 1, 0}, {7, 1, 0}}}},
      {"an idle tile and a tile without samples",
       {.clock_hz = 1000,
        .tiles = {profiled_tile(0, {{0, Compute, "k", "", 100}}),
                  profiled_tile(1, {{0, Idle, "", "", 5}}), profiled_tile(2, {})}},
       {.clock_hz = 1000,
        .samples = 2,
        .total_cycles = 105,
        .longest_tile = 0,
        .longest_tile_cycles = 100,
        .median_tile_cycles = 5,
        .regions = {{"", 2, 105, 100, 2, {5, 5, 100, 100}}},
        .kernels = {{"k", 1, 100, 100, 1, {100, 100, 100, 100}}, {"", 1, 5, 0, 1, {5, 5, 5, 5}}},
        .tiles = {{0, 1, 100, 0, 0, 0, 0, 100}, {1, 1, 0, 0, 0, 5, 1, 5}, {2, 0, 0, 0, 0, 0, 0, 0}},
        .phases = {{0, 2, 0, 100, 5}},
        .critical_tiles = {{0, 1, 95}}}},
      {"wrapped counters",
       {.clock_hz = 1000,
        .tiles = {profiled_tile(64, {{0, Compute, "k", "", 0x200, 0xFFFFFF00},
                                     {0, Exchange, "", "", 0, 0x100},
                                     {1, Synchronization, "", "", 1, 0xFFFFFFFF},
                                     {1, Compute, "k", "", 0xFFFFFFFF, 0x10}})}},
       {.clock_hz = 1000,
        .samples = 4,
        .total_cycles = 4294967808,
        .longest_tile = 64,
        .longest_tile_cycles = 4294967808,
        .median_tile_cycles = 4294967808,
        .regions =
            {{"", 4, 4294967808, 4294967808, 1, {4294967808, 4294967808, 4294967808, 4294967808}}},
        .kernels =
            {{"k", 2, 4294967807, 4294967807, 1, {4294967807, 4294967807, 4294967807, 4294967807}},
             {"", 2, 1, 1, 1, {1, 1, 1, 1}}},
        .tiles = {{64, 4, 4294967807, 0, 1, 0, 0, 4294967808}},
        .phases = {{0, 1, 64, 512, 512}, {1, 1, 64, 4294967295, 4294967295}},
        .critical_tiles = {{64, 2, 0}}}},
      // The median of four tiles is the second smallest, the 95th percentile the fourth.
      {"a region spanning phases",
       quarn_testing::region_spanning_phases_report(),
       {.clock_hz = 1'850'000'000,
        .samples = 11,
        .total_cycles = 111,
        .longest_tile = 1,
        .longest_tile_cycles = 42,
        .median_tile_cycles = 28,
        .regions = {{"enc", 8, 100, 40, 4, {10, 20, 40, 40}}, {"head", 3, 11, 2, 3, {1, 2, 8, 8}}},
        .kernels = {{"gemm", 9, 75, 42, 3, {5, 28, 42, 42}}, {"", 2, 36, 0, 2, {6, 6, 30, 30}}},
        .tiles = {{0, 3, 5, 6, 0, 0, 0, 11},
                  {1, 3, 42, 0, 0, 0, 0, 42},
                  {2, 1, 0, 30, 0, 0, 0, 30},
                  {3, 4, 28, 0, 0, 0, 0, 28}},
        .phases = {{0, 3, 1, 15, 5}, {1, 2, 0, 6, 5}, {2, 3, 2, 30, 25}, {3, 3, 3, 8, 2}},
        .critical_tiles = {{1, 1, 10}, {3, 1, 6}, {2, 1, 5}, {0, 1, 1}}}},
      {"an empty report", {.clock_hz = 7, .tiles = {}}, {.clock_hz = 7}},
      {"tiles without samples: the lowest physical tile is the longest",
       {.clock_hz = 7, .tiles = {profiled_tile(8, {}), profiled_tile(2, {})}},
       {.clock_hz = 7,
        .longest_tile = 2,
        .tiles = {{8, 0, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0, 0, 0}}}},
  };
  // One to three threads must not change any figure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const unsigned threads : {1U, 2U, 3U}) {
      SCOPED_TRACE(threads);
      const auto summary = summarize_profile(columns(c.report), threads);
      // On failure the error is printed and this case stops.
      ASSERT_TRUE(summary) << summary.error();
      EXPECT_EQ(*summary, c.expected);
    }
    // The reference reads the records without conversion and must reach the same summary.
    EXPECT_EQ(quarn_reference::profile_summary(c.report), c.expected);
  }
}

// A region is the value of the step's last "semantic_region" entry, whether the table holds it
// as a text or as the number it reads as.
TEST(ProfileSummary, RegionIsTheLastEntryOfItsNameHeldAsTextOrNumber) {
  // Row 0 ends in region "7" because its later text entry overrides "early". Row 1 ends there
  // through an unsigned entry. Row 2 has only a "layer" entry, so its region is empty.
  auto table = std::make_shared<ProfileTable>();
  table->add_row(0, 0, 0, Compute, "a", "k");
  table->add_text("semantic_region", "early");
  table->add_text("semantic_region", "7");
  table->add_row(1, 0, 0, Compute, "b", "k");
  table->add_unsigned("semantic_region", 7);
  table->add_row(2, 1, 0, Compute, "c", "k");
  table->add_text("layer", "7");
  // Samples point at rows 0, 1, 0, 2 with durations 1, 2, 4, 8. Region "7" gets 1 + 2 + 4 = 7 over
  // three samples and region "" the single 8.
  const ColumnarProfileReport report{.clock_hz = 1,
                                     .tiles = {{.physical_tile = 0,
                                                .steps = table,
                                                .rows = {0, 1, 0, 2},
                                                .start_cycles = {0, 0, 0, 0},
                                                .end_cycles = {1, 2, 4, 8}}}};
  const auto summary = summarize_profile(report, 1);
  ASSERT_TRUE(summary) << summary.error();
  // The empty region comes first since its total 8 exceeds 7.
  const std::vector<ProfileGroupSummary> expected = {{"", 1, 8, 8, 1, {8, 8, 8, 8}},
                                                     {"7", 3, 7, 7, 1, {7, 7, 7, 7}}};
  EXPECT_EQ(summary->regions, expected);
}

// Forty seeds with tile counts cycling 1 to 9 by 1 + seed % 9. One and four threads must both
// reproduce the reference exactly.
TEST(ProfileSummary, MatchesTheReferenceOnRandomReports) {
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    const auto report =
        quarn_testing::random_profile_report(seed, static_cast<std::uint32_t>(1 + seed % 9), 40);
    const auto expected = quarn_reference::profile_summary(report);
    for (const unsigned threads : {1U, 4U}) {
      const auto summary = summarize_profile(columns(report), threads);
      ASSERT_TRUE(summary) << summary.error();
      ASSERT_EQ(*summary, expected);
    }
  }
}

// Each broken report must be refused with the same message by check_profile_report and by
// summarize_profile, at one and at three threads. The fault reported therefore cannot depend on
// how tiles are split among threads.
TEST(ProfileSummary, RefusesBrokenReportsNamingTheTileAndSample) {
  // Rows: row 0 in phase 3, row 1 in phase 1, and row 2 in phase 3 with step kind 9.
  const auto table = std::make_shared<ProfileTable>();
  table->add_row(0, 3, 0, Compute, "a", "k");
  table->add_row(1, 1, 0, Compute, "b", "k");
  table->add_row(2, 3, 0, static_cast<quarn_package::ProfileStepKind>(9), "c", "k");
  // All start and end cycles are zero, so only the structure is under test.
  const auto tile = [&](std::uint32_t physical, std::vector<std::uint32_t> rows) {
    const std::vector<std::uint32_t> cycles(rows.size(), 0);
    return ColumnarTileProfile{.physical_tile = physical,
                               .steps = table,
                               .rows = std::move(rows),
                               .start_cycles = cycles,
                               .end_cycles = cycles};
  };
  // Two rows and two start cycles but one end cycle.
  auto short_columns = tile(6, {0, 0});
  short_columns.end_cycles.pop_back();
  auto no_table = tile(6, {});
  no_table.steps = nullptr;
  struct Case {
    const char* name;
    std::vector<ColumnarTileProfile> tiles;
    std::string message;
  };
  // Physical tiles run from 0 to 1471 on the 1472-tile device. In the going-back case rows 1, 0, 1
  // give phases 1, 3, 1, so sample 2 is named. Of the two fault-order cases, the first has tile 0
  // going back and two tiles named 5, and the name fault wins. In the second, tiles 1 and 2 both
  // fail on samples and the lower tile is reported even at three threads.
  const Case cases[] = {
      {"a tile outside the device",
       {tile(4, {0}), tile(1472, {0})},
       "tile 1 of the report is physical tile 1472, outside the 1472-tile device"},
      {"a tile named twice",
       {tile(4, {0}), tile(5, {0}), tile(4, {0})},
       "physical tile 4 is named twice, by tiles 0 and 2 of the report"},
      {"phases going back",
       {tile(4, {1, 0, 1})},
       "tile 0 (physical 4), sample 2: phase 1 comes after phase 3 of sample 1"},
      {"a row past the table",
       {tile(9, {0}), tile(4, {0, 3})},
       "tile 1 (physical 4), sample 1: row 3 is past the 3 rows of its table"},
      {"a kind that is none",
       {tile(4, {2})},
       "tile 0 (physical 4), sample 0: step kind 9 is not a kind of step"},
      {"columns of different lengths",
       {tile(0, {}), tile(1, {}), short_columns},
       "tile 2 (physical 6) has 2 rows, 2 start cycles and 1 end cycles"},
      {"no table", {no_table}, "tile 0 (physical 6) has no step table"},
      // Names are checked before any tile's samples.
      {"the first fault by kind, then by tile",
       {tile(4, {0, 1}), tile(5, {0}), tile(5, {0})},
       "physical tile 5 is named twice, by tiles 1 and 2 of the report"},
      {"the first tile's fault",
       {tile(4, {0}), tile(5, {0, 1}), tile(6, {0, 3})},
       "tile 1 (physical 5), sample 1: phase 1 comes after phase 3 of sample 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ColumnarProfileReport report{.clock_hz = 1, .tiles = c.tiles};
    for (const unsigned threads : {1U, 3U}) {
      const auto checked = check_profile_report(report, threads);
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.message);
      const auto summary = summarize_profile(report, threads);
      ASSERT_FALSE(summary);
      EXPECT_EQ(summary.error().message(), c.message);
    }
  }
}

// Takes the value at 1-based rank ceil(percent × n / 100) of the sorted values. For four values,
// 50 picks the 2nd (20) and 95 picks the 4th, as ceil(3.8) = 4. Empty input gives 0, percent 0
// still gives the smallest value, and a percent above 100 throws std::logic_error.
TEST(ProfileSummary, NearestRankIsTheCeilingRankedValue) {
  struct Case {
    std::vector<std::uint64_t> values;
    std::uint32_t percent;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {{}, 50, 0},
      {{7}, 50, 7},
      {{7}, 95, 7},
      {{40, 10, 30, 20}, 50, 20},
      {{40, 10, 30, 20}, 95, 40},
      {{5, 1, 3}, 50, 3},
      {{5, 1, 3}, 0, 1},
      {{5, 1, 3}, 100, 5},
      // The 19th of 20 values, not an interpolation.
      {{20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 95, 19},
  };
  for (auto c : cases) {
    EXPECT_EQ(nearest_rank(c.values, c.percent), c.expected);
  }
  std::vector<std::uint64_t> values{1};
  EXPECT_THROW(static_cast<void>(nearest_rank(values, 101)), std::logic_error);
}

}  // namespace
}  // namespace quarn_runtime
