// Transient relocation moves the tiles' allocations on worker threads with the one-thread result,
// errors included, and leaves the graph untouched when it fails.

#include <gtest/gtest.h>

#include <cstdint>

#include "quarn/compiler/schedule.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"
#include "quarn_testing/memory_workload.hpp"
#include "reference/relocation_reference.hpp"

namespace {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;

TEST(ParallelRelocation, MovesLikeOneThreadOnAnyNumberOfThreads) {
  const auto workload = quarn_testing::relocation_workload(40);
  auto one = workload.graph;
  const auto moved = quarn_runtime::relocate_transient_allocations(one, workload.topology,
                                                                   workload.reservations, 1);
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  EXPECT_EQ(moved->moved, 40U * 26U);
  EXPECT_EQ(moved->records.size(), moved->moved);
  for (const unsigned threads : {2U, 7U}) {
    SCOPED_TRACE(threads);
    auto graph = workload.graph;
    EXPECT_EQ(quarn_runtime::relocate_transient_allocations(graph, workload.topology,
                                                            workload.reservations, threads),
              moved);
    EXPECT_EQ(graph, one);
  }
}

// Tiles 5 and 31 have no room left above the interleaved region; the failure of the candidate
// that a one-by-one run reaches first is reported, and the graph stays as it was.
TEST(ParallelRelocation, FailsWithTheFirstCandidateErrorAndChangesNothing) {
  auto workload = quarn_testing::relocation_workload(40);
  auto& allocations = workload.graph.schedule.allocations;
  for (const std::uint16_t tile : {std::uint16_t{31}, std::uint16_t{5}}) {
    allocations.push_back(Allocation{.tensor = quarn_compiler::TensorId{1'000'000U + tile},
                                     .tile = tile,
                                     .address = 0x88000,
                                     .size = 0x60000,
                                     .live_from = 0,
                                     .live_until = quarn_compiler::LIVE_TO_END,
                                     .kind = {AllocationKind::Home{}}});
  }
  auto reference = workload.graph;
  const auto expected = quarn_reference::relocate_transient_allocations_for_executables(
      reference, workload.topology, workload.reservations);
  ASSERT_FALSE(expected.has_value());
  ASSERT_TRUE(expected.error().message().starts_with("cannot relocate transient tensor"));
  for (const unsigned threads : {1U, 2U, 7U}) {
    SCOPED_TRACE(threads);
    auto graph = workload.graph;
    EXPECT_EQ(quarn_runtime::relocate_transient_allocations_for_executables(
                  graph, workload.topology, workload.reservations, threads),
              expected);
    EXPECT_EQ(graph, workload.graph);
  }
}

}  // namespace
