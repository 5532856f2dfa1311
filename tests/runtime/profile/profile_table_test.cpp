// Profile tables hold exactly the steps they were given or built, and the table path of profiling
// builds the very records of the record path.

#include "quarn/runtime/profile/profile_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/runtime/profile/profile_steps.hpp"
#include "quarn/runtime/profile/schedule_index.hpp"
#include "quarn/runtime/profile/semantic_regions.hpp"
#include "quarn_testing/generated_profiles.hpp"

namespace quarn_runtime {
namespace {

using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;

// Re-interning any of 5000 texts after the pool has grown returns the id it was first given, and
// indexing by that id gives the text back.
TEST(TextPool, InternsEachTextOnceAcrossGrowth) {
  TextPool pool;
  // The empty text is id 0 in a fresh pool and counts toward size, hence 5001 after 5000 other
  // texts.
  EXPECT_EQ(pool.intern(""), 0U);
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < 5000; ++i) ids.push_back(pool.intern("text " + std::to_string(i)));
  for (std::size_t i = 0; i < 5000; ++i) {
    ASSERT_EQ(pool.intern("text " + std::to_string(i)), ids[i]);
    ASSERT_EQ(pool[ids[i]], "text " + std::to_string(i));
  }
  EXPECT_EQ(pool.size(), 5001U);
}

// Values kept as numbers render exactly as given; every other text stays text.
TEST(ProfileTable, KeepsOnlyExactDisplayFormsAsNumbers) {
  struct Case {
    const char* value;
    MetadataType type;
  };
  // Unsigned takes only plain decimal without leading zeros, up to 2^64 − 1. Boolean takes only
  // lowercase true and false. Address takes lowercase 0x hex without leading zeros, up to 64 bits.
  // Send and Receive take exactly tensor, destination_tile or source_tile, and bytes in that
  // order, with the tile up to 65535 and bytes up to 2^32 − 1. Anything else, such as 007,
  // 0x05c000, a missing field or a trailing comma, stays Text.
  const Case cases[] = {
      {"0", MetadataType::Unsigned},
      {"18446744073709551615", MetadataType::Unsigned},
      {"18446744073709551616", MetadataType::Text},
      {"007", MetadataType::Text},
      {"-1", MetadataType::Text},
      {"+1", MetadataType::Text},
      {"1 ", MetadataType::Text},
      {"", MetadataType::Text},
      {"true", MetadataType::Boolean},
      {"false", MetadataType::Boolean},
      {"True", MetadataType::Text},
      {"0x0", MetadataType::Address},
      {"0x5c000", MetadataType::Address},
      {"0xffffffffffffffff", MetadataType::Address},
      {"0x10000000000000000", MetadataType::Text},
      {"0x05c000", MetadataType::Text},
      {"0x5C000", MetadataType::Text},
      {"0X5c000", MetadataType::Text},
      {"0x", MetadataType::Text},
      {"tensor=3,destination_tile=1471,bytes=1024", MetadataType::Send},
      {"tensor=3,source_tile=0,bytes=4294967295", MetadataType::Receive},
      {"tensor=18446744073709551615,source_tile=65535,bytes=0", MetadataType::Receive},
      {"tensor=3,source_tile=65536,bytes=0", MetadataType::Text},
      {"tensor=3,source_tile=1,bytes=4294967296", MetadataType::Text},
      {"tensor=03,destination_tile=1,bytes=2", MetadataType::Text},
      {"tensor=3,destination_tile=1,bytes=2,", MetadataType::Text},
      {"tensor=3,destination_tile=1", MetadataType::Text},
      {"tensor=3,receive_tile=1,bytes=2", MetadataType::Text},
  };
  // Whatever type a value is held as, value() must give back the exact text and value_equals must
  // accept it, so typing never changes what a step displays.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ProfileTable table;
    table.add_row(0, 0, 0, ProfileStepKind::Compute, "op", "");
    table.add_metadata("name", c.value);
    EXPECT_EQ(table[0].metadata(0).type(), c.type);
    EXPECT_EQ(table[0].metadata(0).value(), c.value);
    EXPECT_TRUE(table[0].metadata(0).value_equals(c.value));
  }
}

TEST(ProfileTable, ConvertsStepsBothWaysExactly) {
  // The steps cover edges: a phase at the uint32 maximum, repeated metadata names, "03" that must
  // stay text, an empty name and value, numbers just past 32 bits in decimal and hex, and a step
  // with defaulted fields.
  const std::vector<ProfileStep> steps{
      {.local_index = 7,
       .phase = 4294967295U,
       .epoch = 2,
       .operation = "gemm (inner)",
       .kind = ProfileStepKind::Compute,
       .kernel = "gemm",
       .metadata = {{"layer", "3"},
                    {"layer", "03"},
                    {"address", "0x80000"},
                    {"", ""},
                    {"wide", "4294967296"},
                    {"wide", "0x100000000"}}},
      {.local_index = 8, .operation = "", .kind = ProfileStepKind::Idle, .metadata = {}},
      {.local_index = 9,
       .phase = 1,
       .operation = "sync before exchange phase 1",
       .kind = ProfileStepKind::Synchronization,
       .metadata = {{"active", "true"}, {"active", "false"}}},
  };
  const ProfileTable table(steps);
  ASSERT_EQ(table.size(), steps.size());
  EXPECT_EQ(table.steps(), steps);
  // holds compares one row with one step, and row 0 must not hold step 1.
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_TRUE(table[i].holds(steps[i]));
  EXPECT_FALSE(table[0].holds(steps[1]));
  // Building a table again from the steps read back must give an equal table.
  EXPECT_EQ(ProfileTable(table.steps()), table);
  // Appending the table to a copy of itself must give every step twice, in order.
  ProfileTable twice = table;
  twice.append_table(table);
  auto doubled = steps;
  doubled.insert(doubled.end(), steps.begin(), steps.end());
  EXPECT_EQ(twice.steps(), doubled);

  // Texts and numbers are compared by what they display, not by how they are held.
  ProfileTable typed;
  typed.add_row(0, 0, 0, ProfileStepKind::Compute, "op", "");
  typed.add_unsigned("count", 12);
  ProfileTable text;
  text.add_row(0, 0, 0, ProfileStepKind::Compute, "op", "");
  text.add_text("count", "12");
  // Equal although one row holds 12 as an unsigned and the other holds it as text.
  EXPECT_EQ(typed, text);
  // One added entry, even with an empty value, makes the tables differ.
  text.add_text("extra", "");
  EXPECT_NE(typed, text);
}

// Appending each program's table in turn must give all their steps concatenated in program order.
TEST(ProfileTable, MergedTablesHoldTheStepsOfBoth) {
  const auto inputs = quarn_testing::generated_profile_inputs(9, 4, 30);
  ProfileTable merged;
  std::vector<ProfileStep> all;
  for (const auto& program : inputs.programs) {
    const auto steps = profile_steps(inputs.schedule, program, ProfileGranularity::Step).steps;
    merged.append_table(ProfileTable(steps));
    all.insert(all.end(), steps.begin(), steps.end());
  }
  EXPECT_EQ(merged.steps(), all);
}

// The table path builds rows straight from the schedule; the record path builds `ProfileStep`s and
// tags them. Both must hold the same steps at every granularity, with and without regions.
TEST(ProfileTable, TablePathBuildsTheRecordsOfTheRecordPath) {
  // For each seed the schedule index is built once and shared by every granularity and program.
  // When tagged, both paths are annotated with the same regions before comparing. The whole record
  // set is compared first, then each row against its record with holds.
  for (const std::uint64_t seed : {1U, 2U, 3U}) {
    const auto inputs = quarn_testing::generated_profile_inputs(seed, 6, 40);
    const auto regions = quarn_testing::generated_regions(seed, 40);
    const ProfileScheduleIndex index(inputs.schedule);
    for (const auto granularity :
         {ProfileGranularity::Graph, ProfileGranularity::Phase, ProfileGranularity::Step}) {
      for (const bool tagged : {false, true}) {
        for (const auto& program : inputs.programs) {
          SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << granularity << ", tile "
                                          << program.tile << (tagged ? ", tagged" : ""));
          auto records = profile_steps(inputs.schedule, program, granularity);
          auto table = profile_steps_table(index, program, granularity);
          if (tagged) {
            ASSERT_TRUE(annotate_semantic_regions(records.steps, regions));
            ASSERT_TRUE(annotate_semantic_regions(table.steps, regions));
          }
          ASSERT_EQ(table.records(), records);
          for (std::size_t i = 0; i < records.steps.size(); ++i) {
            ASSERT_TRUE(table.steps[i].holds(records.steps[i])) << "step " << i;
          }
        }
      }
    }
  }
}

// Both region lists must fail on the record path, the second at least because its regions run in
// descending order. The table path must return the identical result and leave the table equal to
// the copy taken before the call.
TEST(ProfileTable, AnnotationFailsAsTheRecordPathDoesAndChangesNothing) {
  const auto inputs = quarn_testing::generated_profile_inputs(4, 3, 20);
  const ProfileScheduleIndex index(inputs.schedule);
  const std::vector<std::vector<StaticProfileRegion>> region_lists{
      {{.name = "early", .phases = {0, 10}}},
      {{.name = "b", .phases = {10, 20}}, {.name = "a", .phases = {0, 10}}},
  };
  for (const auto& regions : region_lists) {
    auto records = profile_steps(inputs.schedule, inputs.programs[1], ProfileGranularity::Step);
    auto table = profile_steps_table(index, inputs.programs[1], ProfileGranularity::Step);
    const auto given = table;
    const auto expected = annotate_semantic_regions(records.steps, regions);
    ASSERT_FALSE(expected);
    EXPECT_EQ(annotate_semantic_regions(table.steps, regions), expected);
    EXPECT_EQ(table, given);
  }
}

}  // namespace
}  // namespace quarn_runtime
