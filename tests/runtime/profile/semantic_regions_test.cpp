/*
 * Tests annotate_semantic_regions, which tags each step with a "semantic_region" entry naming the
 * region whose phase range holds the step's phase. steps_in builds steps that already carry one
 * entry, so it shows that tagging appends rather than replaces. tags_of reads back the last such
 * entry of each step. Failing calls, whether on a phase no region covers or on regions that are
 * not ordered and disjoint, must leave every step untouched. Records and ProfileTable rows must
 * fail alike.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/runtime/profile/semantic_regions.hpp"

namespace quarn_runtime {
namespace {

using quarn_package::ProfileStep;
using Regions = std::vector<StaticProfileRegion>;

// Each step's local index and phase are the given number, with one "kept" entry.
std::vector<ProfileStep> steps_in(std::vector<std::uint32_t> phases) {
  std::vector<ProfileStep> steps;
  for (const auto phase : phases) {
    steps.push_back(
        {.local_index = phase, .phase = phase, .metadata = {{"kept", std::to_string(phase)}}});
  }
  return steps;
}

// The "semantic_region" values of each step, or "-" for an untagged step.
std::vector<std::string> tags_of(const std::vector<ProfileStep>& steps) {
  std::vector<std::string> tags;
  for (const auto& step : steps) {
    std::string tag = "-";
    // A later entry of the same name replaces an earlier one, so the last tag counts.
    for (const auto& entry : step.metadata) {
      if (entry.name == "semantic_region") tag = entry.value;
    }
    tags.push_back(tag);
  }
  return tags;
}

TEST(AnnotateSemanticRegions, TagsEachStepAfterItsEntriesWithTheRegionOfItsPhase) {
  // Ranges are half-open: phase 6 falls in c, not b, while 99 still falls in c. Steps need not
  // come in phase order, as the final 0 shows.
  const Regions regions{{.name = "a", .phases = {0, 2}},
                        {.name = "b", .phases = {4, 6}},
                        {.name = "c", .phases = {6, 100}}};
  auto steps = steps_in({1, 4, 5, 6, 99, 0});
  ASSERT_TRUE(annotate_semantic_regions(steps, regions));
  EXPECT_EQ(tags_of(steps), (std::vector<std::string>{"a", "b", "b", "c", "c", "a"}));
  // The tag goes after the existing entry, leaving it first.
  EXPECT_EQ(steps[0].metadata.front().name, "kept");
  EXPECT_EQ(steps[0].metadata.size(), 2U);

  // No step to tag: any ordered regions will do, none included.
  std::vector<ProfileStep> none;
  // With no steps, both empty and ordered regions succeed.
  EXPECT_TRUE(annotate_semantic_regions(none, {}));
  EXPECT_TRUE(annotate_semantic_regions(none, regions));
}

// A failure tags no step at all, not even those before the failing one. Regions are checked
// before any step, so unordered ones are refused also with no step to tag. Records and table rows
// fail alike.
TEST(AnnotateSemanticRegions, PhaseOutsideEveryRegionOrUnorderedRegionsTagNothing) {
  struct Case {
    const char* name;
    Regions regions;
    std::vector<std::uint32_t> phases;
    const char* message;
  };
  // A range ends before its second number, so phase 6 is outside {2, 6}. Touching regions such as
  // {0, 2} and {2, 6} are accepted, but overlap, descending order or a start past the end are not.
  // In the gap case phase 3 is named rather than the later 9, yet the steps before it stay
  // untagged.
  const Case cases[] = {
      {"past the last region",
       {{"embedding", {0, 2}}, {"encoder", {2, 6}}},
       {0, 2, 6},
       "profile phase 6 is outside the semantic regions"},
      {"in a gap",
       {{"x", {0, 2}}, {"y", {4, 6}}},
       {1, 4, 3, 9},
       "profile phase 3 is outside the semantic regions"},
      {"before the first region",
       {{"x", {2, 4}}},
       {2, 1},
       "profile phase 1 is outside the semantic regions"},
      {"no regions", {}, {0}, "profile phase 0 is outside the semantic regions"},
      {"overlapping regions",
       {{"x", {0, 4}}, {"y", {3, 6}}},
       {0},
       "semantic regions are not ordered and disjoint"},
      {"descending regions",
       {{"y", {4, 6}}, {"x", {0, 2}}},
       {0},
       "semantic regions are not ordered and disjoint"},
      {"inverted region", {{"x", {4, 2}}}, {0}, "semantic regions are not ordered and disjoint"},
      {"overlapping regions without steps",
       {{"x", {0, 4}}, {"y", {3, 6}}},
       {},
       "semantic regions are not ordered and disjoint"},
      {"inverted region without steps",
       {{"x", {4, 2}}},
       {},
       "semantic regions are not ordered and disjoint"},
  };
  for (const auto& [name, regions, phases, message] : cases) {
    SCOPED_TRACE(name);
    auto steps = steps_in(phases);
    const auto before = steps;
    const auto result = annotate_semantic_regions(steps, regions);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), message);
    EXPECT_EQ(steps, before);

    // The table overload gets the same steps as rows and must fail with the same message, leaving
    // the rows unchanged.
    ProfileTable table(before);
    const auto rows = table;
    const auto tabled = annotate_semantic_regions(table, regions);
    ASSERT_FALSE(tabled);
    EXPECT_EQ(tabled.error().message(), message);
    EXPECT_EQ(table, rows);
  }
}

}  // namespace
}  // namespace quarn_runtime
