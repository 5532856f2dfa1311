/*
 * Checks diff_profiles and diff_summaries, which compare two profiles of the same program. They
 * report total cycles, longest-tile cycles, and per-region and per-kernel cycles as before/after
 * pairs, plus the phases whose critical tile moved. Named changes are ordered by size of change,
 * largest first, with ties in byte order of names, and results are checked at several thread
 * counts. Each report is checked on its own before the two are compared, and reports of different
 * programs are refused with the first difference found. CycleChange gives a signed change clamped
 * to 64 bits, a percent only from a nonzero start, and an exact comparison against a Percent.
 */
#include "quarn/runtime/profile/profile_diff.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quarn_testing/profile_reports.hpp"

namespace quarn_runtime {
namespace {

using quarn_package::ProfileReport;
using enum quarn_package::ProfileStepKind;

// Diffs take the columnar form, so each record-built report is converted first.
ColumnarProfileReport columns(const ProfileReport& report) {
  return ColumnarProfileReport::from_records(report);
}

// Sets a sample's length by moving its end and keeping its start.
void set_cycles(quarn_package::CycleSample& sample, std::uint32_t cycles) {
  sample.end_cycle = sample.start_cycle + cycles;
}

TEST(ProfileDiff, AReportAgainstItselfChangesNothing) {
  const auto report = columns(quarn_testing::region_spanning_phases_report());
  // Two threads must give the same answer as one. Since nothing changed, no critical tile is
  // listed.
  const auto diff = diff_profiles(report, report, 2);
  ASSERT_TRUE(diff) << diff.error();
  const ProfileDiff expected{.total_cycles = {111, 111},
                             .longest_tile_cycles = {42, 42},
                             .regions = {{"enc", {100, 100}}, {"head", {11, 11}}},
                             .kernels = {{"", {36, 36}}, {"gemm", {75, 75}}},
                             .critical_tiles = {}};
  EXPECT_EQ(*diff, expected);
}

// The same program after three samples changed: the region "enc" loses and gains 20 cycles, the
// region "head" gains 100, the longest tile becomes tile 3, and phase 0 finds tile 0 critical.
TEST(ProfileDiff, ChangedCyclesByRegionKernelAndCriticalTile) {
  const ProfileReport before = quarn_testing::region_spanning_phases_report();
  ProfileReport after = before;
  set_cycles(after.tiles[1].samples[1], 5);    // enc, phase 2, 25 before
  set_cycles(after.tiles[3].samples[3], 108);  // head, phase 3, 8 before
  set_cycles(after.tiles[0].samples[0], 24);   // enc, phase 0, 4 before
  // The net change is −20 + 100 + 20 = +100, so the total goes from 111 to 211. Head's +100 sorts
  // it before enc, whose loss and gain cancel.
  for (const unsigned threads : {1U, 3U}) {
    const auto diff = diff_profiles(columns(before), columns(after), threads);
    ASSERT_TRUE(diff) << diff.error();
    const ProfileDiff expected{
        .total_cycles = {111, 211},
        .longest_tile_cycles = {42, 128},
        .regions = {{"head", {11, 111}}, {"enc", {100, 100}}},
        .kernels = {{"gemm", {75, 175}}, {"", {36, 36}}},
        .critical_tiles = {{.before = {0, 3, 1, 15, 5}, .after = {0, 3, 0, 24, 15}}}};
    EXPECT_EQ(*diff, expected);
  }
}

// Names on one side only count 0 on the other; equal changes keep byte order of names.
TEST(ProfileDiff, SummariesWithDifferentNamesAndPhases) {
  const ProfileSummary before{
      .regions = {{.name = "a", .cycles = 10}, {.name = "b", .cycles = 5}},
      .phases = {{.phase = 1, .critical_tile = 4}, {.phase = 2, .critical_tile = 4}}};
  const ProfileSummary after{
      .regions = {{.name = "c", .cycles = 10}, {.name = "b", .cycles = 5}},
      .phases = {{.phase = 0, .critical_tile = 1}, {.phase = 2, .critical_tile = 6}}};
  // Regions a (−10) and c (+10) tie on size of change and sort by name, both ahead of b (0). Phase
  // 1 exists only before and phase 0 only after, so only phase 2 is listed, its critical tile
  // moving from 4 to 6.
  const auto diff = diff_summaries(before, after);
  const std::vector<NamedCycleChange> regions = {{"a", {10, 0}}, {"c", {0, 10}}, {"b", {5, 5}}};
  EXPECT_EQ(diff.regions, regions);
  ASSERT_EQ(diff.critical_tiles.size(), 1U);
  EXPECT_EQ(diff.critical_tiles[0].before.critical_tile, 4U);
  EXPECT_EQ(diff.critical_tiles[0].after.critical_tile, 6U);
}

TEST(ProfileDiff, RefusesReportsOfDifferentProgramsNamingTheFirstDifference) {
  using Edit = std::function<void(ProfileReport&)>;
  struct Case {
    const char* name;
    Edit edit_before;
    Edit edit_after;
    std::string message;
  };
  // Each case edits one copy of the same fixture; nothing leaves that side as it is.
  const auto nothing = [](ProfileReport&) {};
  const auto step = [](ProfileReport& report, std::size_t tile,
                       std::size_t sample) -> quarn_package::ProfileStep& {
    return report.tiles[tile].samples[sample].step;
  };
  // A report that fails its own check is named by side with a "before:" or "after:" prefix.
  // Otherwise the message names the first field that differs between the two reports.
  const Case cases[] = {
      {"a broken report before", [](ProfileReport& r) { r.tiles[2].physical_tile = 1500; }, nothing,
       "before: tile 2 of the report is physical tile 1500, outside the 1472-tile device"},
      {"a broken report after", nothing, [](ProfileReport& r) { r.tiles[2].physical_tile = 0; },
       "after: physical tile 0 is named twice, by tiles 0 and 2 of the report"},
      {"tile counts", nothing, [](ProfileReport& r) { r.tiles.pop_back(); },
       "the reports have 4 tiles before and 3 after"},
      {"physical tiles", nothing, [](ProfileReport& r) { r.tiles[2].physical_tile = 9; },
       "tile 2 of the reports is physical tile 2 before and 9 after"},
      {"sample counts", nothing, [](ProfileReport& r) { r.tiles[1].samples.pop_back(); },
       "physical tile 1 has 3 samples before and 2 after"},
      {"local indices", nothing, [&](ProfileReport& r) { step(r, 3, 2).local_index = 9; },
       "physical tile 3, sample 2: local index 2 before, 9 after"},
      {"phases", nothing, [&](ProfileReport& r) { step(r, 0, 2).phase = 4; },
       "physical tile 0, sample 2: phase 3 before, 4 after"},
      {"epochs", nothing, [&](ProfileReport& r) { step(r, 0, 2).epoch = 1; },
       "physical tile 0, sample 2: epoch 0 before, 1 after"},
      {"kinds", nothing, [&](ProfileReport& r) { step(r, 2, 0).kind = Compute; },
       "physical tile 2, sample 0: kind exchange before, compute after"},
      {"operations", nothing, [&](ProfileReport& r) { step(r, 1, 0).operation = "conv"; },
       "physical tile 1, sample 0: operation \"gemm\" before, \"conv\" after"},
      {"kernels", nothing, [&](ProfileReport& r) { step(r, 1, 0).kernel = "conv"; },
       "physical tile 1, sample 0: kernel \"gemm\" before, \"conv\" after"},
      {"metadata entries", nothing,
       [&](ProfileReport& r) {
         step(r, 1, 0).metadata.push_back({"layer", "0"});
       },
       "physical tile 1, sample 0: 2 metadata entries before, 3 after"},
      {"metadata values", nothing,
       [&](ProfileReport& r) { step(r, 0, 1).metadata[1].value = "dec"; },
       "physical tile 0, sample 1: metadata entry 1: semantic_region=enc before, "
       "semantic_region=dec after"},
      {"metadata names", nothing,
       [&](ProfileReport& r) { step(r, 0, 1).metadata[0].name = "busy"; },
       "physical tile 0, sample 1: metadata entry 0: active=true before, busy=true after"},
      // Tile by tile: a step of tile 0 comes before the tile count is compared, so only counts.
      {"the first tile's difference", nothing,
       [&](ProfileReport& r) {
         // Tile 3's phase and tile 1's physical tile also differ, but the difference in tile 0 is
         // found first.
         step(r, 3, 0).phase = 1;
         r.tiles[1].physical_tile = 7;
         step(r, 0, 0).epoch = 2;
       },
       "physical tile 0, sample 0: epoch 0 before, 2 after"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileReport before = quarn_testing::region_spanning_phases_report();
    ProfileReport after = before;
    c.edit_before(before);
    c.edit_after(after);
    // Each refusal must not depend on the thread count.
    for (const unsigned threads : {1U, 2U}) {
      const auto diff = diff_profiles(columns(before), columns(after), threads);
      ASSERT_FALSE(diff);
      EXPECT_EQ(diff.error().message(), c.message);
    }
  }
}

TEST(ProfileDiff, CycleChangesSaturateAndCompareExactly) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    CycleChange cycles;
    std::int64_t change;
    std::optional<double> percent;
    bool grew_more_than_5;
  };
  // change() clamps after − before to the int64 range, so {0, MAX} gives the int64 maximum and
  // {MAX, 0} the minimum. percent() has no value from a start of 0, and growth of exactly 5% does
  // not trip.
  const Case cases[] = {
      {{100, 105}, 5, 5.0, false},
      {{100, 106}, 6, 6.0, true},
      {{100, 90}, -10, -10.0, false},
      {{0, 0}, 0, std::nullopt, false},
      {{0, 1}, 1, std::nullopt, true},
      {{0, MAX}, std::numeric_limits<std::int64_t>::max(), std::nullopt, true},
      {{MAX, 0}, std::numeric_limits<std::int64_t>::min(), -100.0, false},
      // 5% of a count beyond double precision is still compared exactly enough.
      {{1'000'000'000'000'000'000, 1'050'000'000'000'000'001}, 50'000'000'000'000'001, 5.0, true},
  };
  // In the last case, growth of 5 × 10^16 + 1 is one cycle more than 5% of 10^18. Its percent
  // still reads 5.0, but grew_more_than must see the extra cycle.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.cycles));
    EXPECT_EQ(c.cycles.change(), c.change);
    EXPECT_EQ(c.cycles.percent(), c.percent);
    EXPECT_EQ(c.cycles.grew_more_than(Percent{.units = 5, .decimals = 0}), c.grew_more_than_5);
  }
}

}  // namespace
}  // namespace quarn_runtime
