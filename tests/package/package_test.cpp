/*
 * Tests the package's plain types: ProfileStepKind's fixed numbers and printed names,
 * ProfileStep's value copies, and the tile memory map constants.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "quarn/package.hpp"

namespace quarn_package {
namespace {

TEST(ProfileStepKind, HasFixedValuesAndDebugNames) {
  const std::vector<ProfileStepKind> kinds{ProfileStepKind::Synchronization,
                                           ProfileStepKind::Exchange, ProfileStepKind::Idle};
  // Exchange, Synchronization and Idle are pinned to 0, 2 and 3; Compute is only required to
  // differ from Exchange.
  EXPECT_EQ(kinds, (std::vector<ProfileStepKind>{ProfileStepKind{2}, ProfileStepKind{0},
                                                 ProfileStepKind{3}}));
  EXPECT_NE(ProfileStepKind::Compute, ProfileStepKind::Exchange);
  std::ostringstream text;
  text << ProfileStepKind::Exchange << ' ' << ProfileStepKind::Compute << ' '
       << ProfileStepKind::Synchronization << ' ' << ProfileStepKind::Idle;
  EXPECT_EQ(text.str(), "Exchange Compute Synchronization Idle");
}

TEST(ProfileStep, CopiesOwnTheirMetadata) {
  const ProfileStep step{.local_index = 0,
                         .phase = 1,
                         .epoch = 0,
                         .operation = "gemm",
                         .kind = ProfileStepKind::Compute,
                         .kernel = "gemm_f32_accumulate",
                         .metadata = {{.name = "shape", .value = "[4, 4]"}}};
  // Changing the copy's metadata and operation leaves the original unchanged, and equality
  // compares those members.
  ProfileStep copy = step;
  copy.metadata.push_back({.name = "region", .value = "attention"});
  copy.operation += " (copy)";
  EXPECT_EQ(step.metadata.size(), 1U);
  EXPECT_EQ(step.operation, "gemm");
  EXPECT_NE(copy, step);
}

TEST(TileMemoryConstants, DescribeTheMemoryMap) {
  // 0x4C000 is the memory_base the peak table test uses; with TILE_MEMORY_SIZE added, the map ends
  // at 0xE8000, the upper bound of RUNTIME_END.
  EXPECT_EQ(0x4C000U + TILE_MEMORY_SIZE, 0xE8000U);
  EXPECT_EQ(QUARN21_INTERLEAVED_MEMORY_LIMIT, 0x88000U);
}

}  // namespace
}  // namespace quarn_package
