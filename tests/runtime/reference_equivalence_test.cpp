// The tile-memory planners give exactly the results of their plain references.

#include <gtest/gtest.h>

#include <cstdint>

#include "bench/memory_workload.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/runtime/placement/static_data_placement.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"
#include "reference/data_placement_reference.hpp"
#include "reference/relocation_reference.hpp"
#include "reference/validate_allocations_reference.hpp"

namespace {

using quarn_compiler::AllocationKind;

TEST(ReferenceEquivalence, ValidationOnValidAndBrokenSchedules) {
  const auto workload = quarn_bench::relocation_workload(12);
  const auto& valid = workload.graph.schedule;
  ASSERT_TRUE(valid.validate_allocations().has_value());
  ASSERT_TRUE(quarn_reference::validate_allocations(valid).has_value());

  // Each breakage targets a different message; the first one found must agree.
  for (std::size_t breakage = 0; breakage < 40; ++breakage) {
    SCOPED_TRACE(breakage);
    auto schedule = valid;
    auto& victim = schedule.allocations[(breakage * 997) % schedule.allocations.size()];
    switch (breakage % 4) {
      case 0:  // slide onto a neighbour
        victim.address += 0x10;
        break;
      case 1:  // stretch over the next allocations
        victim.size += 0x400;
        break;
      case 2:  // move off the tiles of the schedule
        victim.tile = static_cast<std::uint16_t>(schedule.tile_count + breakage % 2);
        break;
      case 3:  // an alias of a tensor that has no home here
        victim.kind = {AllocationKind::HomeAlias{.source = quarn_compiler::TensorId{breakage}}};
        victim.size = victim.size == 0 ? 1 : victim.size;
        break;
    }
    EXPECT_EQ(schedule.validate_allocations(), quarn_reference::validate_allocations(schedule));
  }
}

TEST(ReferenceEquivalence, RelocationOnASmallChip) {
  auto workload = quarn_bench::relocation_workload(16);
  auto reference = workload;
  const auto moved = quarn_runtime::relocate_transient_allocations_for_executables(
      workload.graph, workload.topology, workload.reservations);
  const auto expected = quarn_reference::relocate_transient_allocations_for_executables(
      reference.graph, reference.topology, reference.reservations);
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  EXPECT_EQ(moved, expected);
  EXPECT_EQ(*moved, 16u * 26u);
  EXPECT_EQ(workload.graph, reference.graph);
}

TEST(ReferenceEquivalence, DataPackingOfManyObjects) {
  const auto workload = quarn_bench::data_workload(100, 1000);
  const auto packed = quarn_runtime::pack_data_objects_for_tile(
      workload.allocation_ranges, 4, 0x58000, workload.objects, true, {});
  ASSERT_TRUE(packed.has_value()) << packed.error().message();
  EXPECT_EQ(packed, quarn_reference::pack_data_objects_for_tile(
                        workload.allocation_ranges, 4, 0x58000, workload.objects, true, {}));
  // Too many objects for the gaps: both fail with the same figures.
  const auto crowded = quarn_bench::data_workload(20, 1000);
  EXPECT_EQ(quarn_runtime::pack_data_objects_for_tile(crowded.allocation_ranges, 4, 0x58000,
                                                      crowded.objects, true, {}),
            quarn_reference::pack_data_objects_for_tile(crowded.allocation_ranges, 4, 0x58000,
                                                        crowded.objects, true, {}));
}

}  // namespace
