/*
 * Exercises moving transient tensor homes out of the ranges reserved for executables on each tile,
 * using small hand-built graphs and generated workloads. Helpers build a two-tile graph whose
 * allocations default to tile 0, phases 1..2 and the Home kind, and host bindings with one 4-byte
 * slice. The tests check which allocations move and where, and how aliases, initial buffers and
 * bindings follow the moved ranges. They also check that every error, including an interruption,
 * leaves the graph equal to its input, and that results match the reference implementation for one
 * and two threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quarn/runtime/placement/transient_relocation.hpp"
#include "quarn_testing/memory_workload.hpp"
#include "quarn_testing/tile_memory_map.hpp"
#include "reference/relocation_reference.hpp"

namespace quarn_runtime {
namespace {

using quarn::AddressRange;
using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::LIVE_TO_END;
using quarn_compiler::TensorId;

// Two logical tiles on physical tiles 100 and 101; executables take [0x5c000, 0x64000) of tile 0.
const quarn_exchange::Topology TOPOLOGY{.logical_to_physical = {100, 101}};
// Indexed by logical tile, one entry per tile of TOPOLOGY; dropping an entry is reported as a
// missing tile.
const std::vector<ExecutableReservation> RESERVED{{AddressRange{0x5C000, 0x64000}, AddressRange{}},
                                                  {AddressRange{}, AddressRange{}}};

// With these defaults the allocation is a transient home, unless the caller passes LIVE_TO_END or
// another kind.
Allocation allocation(std::uint64_t tensor, std::uint32_t address, std::uint32_t size,
                      std::uint64_t live_from = 1, std::uint64_t live_until = 2,
                      AllocationKind kind = {AllocationKind::Home{}}) {
  return Allocation{.tensor = TensorId{tensor},
                    .tile = 0,
                    .address = address,
                    .size = size,
                    .live_from = live_from,
                    .live_until = live_until,
                    .kind = kind};
}

ExecutableGraph graph_of(std::vector<Allocation> allocations) {
  ExecutableGraph graph;
  // Matches the two logical tiles of TOPOLOGY.
  graph.schedule.tile_count = 2;
  graph.schedule.allocations = std::move(allocations);
  return graph;
}

// The physical tile is mapped back through the topology, so 100 is logical tile 0 and 101 is
// logical tile 1.
quarn_package::Binding binding(std::uint32_t physical_tile, std::uint32_t address) {
  return quarn_package::Binding{
      .name = "x", .slices = {{.tile = physical_tile, .tile_address = address, .size = 4}}};
}

// Addresses in allocation order, so a mismatch shows which allocation landed where.
std::vector<std::uint32_t> addresses(const ExecutableGraph& graph) {
  std::vector<std::uint32_t> result;
  for (const auto& allocation : graph.schedule.allocations) result.push_back(allocation.address);
  return result;
}

// Tensor 2 (0x100 bytes) moves first to 0x88000. Tensor 7 lives at phases 5..6, disjoint from 2's
// 1..2, so it can take 0x88000 too. Tensor 1 shares phases with 2 and lands after it at 0x88100.
// Alias 8 sits 0x10 into tensor 2 and follows it to 0x88010 without being counted. Tensors 5 and 6
// only touch the reservation's ends, and tensor 9 covers no bytes, so none of them is a candidate.
TEST(RelocateTransientAllocations, MovesOnlyTransientHomesTouchingExecutables) {
  auto graph = graph_of({
      allocation(1, 0x60000, 0x40),                  // moves second
      allocation(2, 0x60100, 0x100),                 // moves first
      allocation(3, 0x60200, 0x40, 0, LIVE_TO_END),  // resident
      allocation(4, 0x60300, 0x40, 1, 2, {AllocationKind::ExchangeStaging{.phase = 1}}),
      allocation(5, 0x64000, 0x40),        // touches only: stays
      allocation(6, 0x5BFF0, 0x10),        // footprint ends at 0x5c000
      allocation(7, 0x61000, 0x80, 5, 6),  // other phases: same place
      allocation(9, 0x60001, 0),           // occupies no bytes: stays, though unaligned
  });
  // Appended after tensor 9, so its address is the last one expected.
  graph.schedule.allocations.push_back(
      allocation(8, 0x60110, 0x10, 1, 2, {AllocationKind::HomeAlias{.source = TensorId{2}}}));
  const auto moved = relocate_transient_allocations(graph, TOPOLOGY, RESERVED);
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  SCOPED_TRACE(quarn_testing::tile_memory_map(graph.schedule.allocations, 0));
  EXPECT_EQ(addresses(graph),
            (std::vector<std::uint32_t>{0x88100, 0x88000, 0x60200, 0x60300, 0x64000, 0x5BFF0,
                                        0x88000, 0x60001, 0x88010}));
  // Moved largest first (2, 7, 1), recorded in allocation order.
  const auto record = [](std::uint64_t tensor, std::uint32_t start, std::uint32_t end,
                         std::uint32_t to) {
    return RelocationRecord{
        .tensor = TensorId{tensor}, .tile = 0, .old_start = start, .old_end = end, .new_start = to};
  };
  // Only the three Home candidates are counted and recorded. Each old_end is old_start plus size,
  // for example 0x60000 + 0x40 = 0x60040.
  EXPECT_EQ(*moved, (TransientRelocation{.moved = 3,
                                         .records = {record(1, 0x60000, 0x60040, 0x88100),
                                                     record(2, 0x60100, 0x60200, 0x88000),
                                                     record(7, 0x61000, 0x61080, 0x88000)}}));
}

// Tensor 1 moves from [0x60000, 0x60040) to 0x88000, a shift of 0x28000 that every tile-0 literal
// inside that range takes, so 0x6003C becomes 0x8803C. The second allocation reusing id 1 at
// 0x70000 is outside the reservation, so it and the host output at 0x70000 stay.
TEST(RelocateTransientAllocations, LiteralAddressesFollowTheirRanges) {
  auto graph = graph_of({allocation(1, 0x60000, 0x40)});
  graph.schedule.allocations.push_back(allocation(1, 0x70000, 0x40, 1, 2));  // outside: stays
  graph.initial_buffers = {{.tile = 0, .address = 0x60000, .words = {1}},
                           {.tile = 0, .address = 0x60040, .words = {1}},
                           {.tile = 1, .address = 0x60010, .words = {1}}};
  graph.outputs = {binding(100, 0x6003C)};
  graph.host_weights = {binding(101, 0x6003C)};
  graph.host_outputs = {binding(100, 0x70000)};
  // Returns only the count of moved allocations, where relocate_transient_allocations also returns
  // the records.
  const auto moved = relocate_transient_allocations_for_executables(graph, TOPOLOGY, RESERVED);
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  SCOPED_TRACE(quarn_testing::tile_memory_map(graph.schedule.allocations, 0));
  EXPECT_EQ(*moved, 1u);
  // The old start moves to the new start; the old end and other tiles do not move.
  EXPECT_EQ(graph.initial_buffers[0].address, 0x88000u);
  EXPECT_EQ(graph.initial_buffers[1].address, 0x60040u);
  EXPECT_EQ(graph.initial_buffers[2].address, 0x60010u);
  EXPECT_EQ(graph.outputs[0].slices[0].tile_address, 0x8803Cu);
  EXPECT_EQ(graph.host_weights[0].slices[0].tile_address, 0x6003Cu);
  EXPECT_EQ(graph.host_outputs[0].slices[0].tile_address, 0x70000u);
}

// A literal on tile 0 ignores the tile-1 record. Addresses 0x100 and 0x17F fall in both tile-0
// records and take the first, so 0x17F becomes 0x500 + 0x7F = 0x57F, not 0x77F. 0xFF lies before
// every range and 0x200 is the exclusive end, so both stay.
TEST(RelocateLiteralAddress, FirstRecordOfTheTileContainingTheAddress) {
  const std::vector<RelocationRecord> records{
      {.tensor = TensorId{1}, .tile = 1, .old_start = 0x100, .old_end = 0x200, .new_start = 0x900},
      {.tensor = TensorId{2}, .tile = 0, .old_start = 0x100, .old_end = 0x200, .new_start = 0x500},
      {.tensor = TensorId{3}, .tile = 0, .old_start = 0x100, .old_end = 0x180, .new_start = 0x700},
  };
  struct Case {
    std::uint32_t address;
    std::uint32_t relocated;
  };
  for (const auto [address, relocated] :
       {Case{0xFF, 0xFF}, Case{0x100, 0x500}, Case{0x17F, 0x57F}, Case{0x200, 0x200}}) {
    SCOPED_TRACE(address);
    std::uint32_t literal = address;
    // Rewrites the address in place, looking only at records of the tile given first.
    relocate_literal_address(0, literal, records);
    EXPECT_EQ(literal, relocated);
  }
}

// Each failure leaves the graph exactly as it was given, even after allocations have moved.
TEST(RelocateTransientAllocations, FailuresLeaveTheGraphUnchanged) {
  struct Case {
    const char* name;
    ExecutableGraph graph;
    quarn_exchange::Topology topology;
    std::vector<ExecutableReservation> reservations;
    std::string message;
  };
  // A staging buffer leaves 0x100 bytes of high memory: the larger candidate takes them.
  auto no_room = graph_of({allocation(1, 0x60100, 0x40), allocation(2, 0x60000, 0x100),
                           allocation(3, 0x88000, 0x5FF00, 0, LIVE_TO_END,
                                      {AllocationKind::ExchangeStaging{.phase = 0}})});
  // This buffer would follow tensor 2 when it moved, so comparing with the given graph also checks
  // that the rewrite is undone.
  no_room.initial_buffers = {{.tile = 0, .address = 0x60000, .words = {1}}};
  // The alias reaches past its source, so it stays behind when the source moves.
  auto unbacked = graph_of(
      {allocation(1, 0x60000, 0x40),
       allocation(2, 0x60020, 0x40, 1, 2, {AllocationKind::HomeAlias{.source = TensorId{1}}})});
  // The binding on physical tile 100 is valid; the one on 555, not in TOPOLOGY, must still be
  // caught.
  auto unknown_tile = graph_of({allocation(1, 0x60000, 0x40)});
  unknown_tile.host_inputs = {binding(100, 0x60000), binding(555, 0x60000)};
  // Executables never lie past the ordinary low region, so neither does a reservation; one that
  // did would let tensors move into it.
  const auto in_low_region = graph_of({allocation(1, 0x60000, 0x40)});
  // Tile 1's reservation runs to 0x90000, past the low region's end at 0x80000, and is rejected
  // although tile 1 has no allocations.
  const std::vector<ExecutableReservation> past_low_region{
      {AddressRange{0x5C000, 0x64000}, AddressRange{}},
      {AddressRange{0x5C000, 0x90000}, AddressRange{}}};
  auto other_tile = graph_of({allocation(1, 0x60000, 0x40)});
  // Tensor 9 makes tile 1 a tile with a transient home, so it needs a reservations entry.
  other_tile.schedule.allocations.push_back(
      {.tensor = TensorId{9}, .tile = 1, .address = 0x60000, .size = 4, .live_until = 1});

  // In the first case, the staging buffer ends at 0x88000 + 0x5FF00 = 0xE7F00. Tensor 2 fills the
  // 0x100 bytes after it, so tensor 1 fails after one move has already been made. In the last
  // case, 65536 tiles is one more than the 65535 a 16-bit integer holds.
  const Case cases[] = {
      {"the second candidate finds no room after the first moved", no_room, TOPOLOGY, RESERVED,
       "cannot relocate transient tensor 1 on tile 0 for measured executable placement: SRAM "
       "allocation failed: no arena can hold a 64-byte SRAM allocation"},
      {"a reservation past the ordinary low region", in_low_region, TOPOLOGY, past_low_region,
       "executable reservation [0x5c000, 0x90000) of tile 1 is not inside the ordinary low "
       "region [0x4c000, 0x80000)"},
      {"the relocated schedule does not validate", unbacked, TOPOLOGY, RESERVED,
       "SRAM allocation failed: tensor 2 alias 0x60020..0x60060@1..2 on tile 0 is not backed by "
       "source tensor 1 (local: 0x88000..0x88040@1..2 Home; global: tile0:0x88000..0x88040@1..2 "
       "Home)"},
      {"a binding names a physical tile outside the topology", unknown_tile, TOPOLOGY, RESERVED,
       "host binding references a physical tile outside the topology"},
      {"no reservations entry for a tile with a transient home",
       other_tile,
       TOPOLOGY,
       {RESERVED[0]},
       "executable reservations have no entry for tile 1"},
      {"a tile count beyond 16 bits", unknown_tile,
       quarn_exchange::Topology{.logical_to_physical = std::vector<std::uint16_t>(65536)}, RESERVED,
       "out of range integral type conversion attempted"},
  };
  // Each case runs on a copy, so given stays the untouched original for the final comparison.
  for (const auto& [name, given, topology, reservations, message] : cases) {
    SCOPED_TRACE(name);
    auto graph = given;
    const auto moved =
        relocate_transient_allocations_for_executables(graph, topology, reservations);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().message(), message);
    EXPECT_EQ(graph, given);
  }
}

// Both allocations lie outside the reservation, so nothing moves. Even so, [0x70000, 0x70040) and
// [0x70020, 0x70060) overlap at phases 1..2, and validation reports it. Dropping tensor 2 removes
// the overlap, and the call succeeds with a count of 0.
TEST(RelocateTransientAllocations, WithoutCandidatesStillChecksBindingsAndValidates) {
  auto graph = graph_of({allocation(1, 0x70000, 0x40), allocation(2, 0x70020, 0x40)});
  const auto given = graph;
  const auto moved = relocate_transient_allocations_for_executables(graph, TOPOLOGY, RESERVED);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().message(),
            "SRAM allocation failed: live tensors 2 (Home; ) and 1 (Home; ) overlap on tile 0: "
            "0x70020..0x70060 at phases 1..2 and 0x70000..0x70040 at phases 1..2");
  EXPECT_EQ(graph, given);

  graph.schedule.allocations.pop_back();
  EXPECT_EQ(relocate_transient_allocations_for_executables(graph, TOPOLOGY, RESERVED),
            Result<std::uint64_t>{0u});
}

// 16 × 26 = 416 moves are expected. The layout difference is checked before whole-graph equality
// so that a failure streams its description.
TEST(RelocateTransientAllocations, MatchesTheReferenceOnASmallChip) {
  auto workload = quarn_testing::relocation_workload(16);
  auto reference = workload;
  const auto moved = quarn_runtime::relocate_transient_allocations_for_executables(
      workload.graph, workload.topology, workload.reservations);
  const auto expected = quarn_reference::relocate_transient_allocations_for_executables(
      reference.graph, reference.topology, reference.reservations);
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  EXPECT_EQ(moved, expected);
  EXPECT_EQ(*moved, 16u * 26u);
  const auto difference = quarn_testing::first_layout_difference(
      workload.graph.schedule.allocations, reference.graph.schedule.allocations);
  EXPECT_TRUE(difference.empty()) << difference;
  EXPECT_EQ(workload.graph, reference.graph);
}

// Three tiles crowded with candidates whose live ranges overlap heavily, so that each move has to
// avoid the moves before it, relocated into an arena strewn with transient and resident
// allocations of their own random live ranges.
quarn_testing::RelocationWorkload crowded_workload(std::uint32_t seed) {
  // A fixed seed makes each workload reproducible from the seed traced by the test.
  std::mt19937 engine(seed);
  auto draw = [&](std::uint32_t low, std::uint32_t high) {
    // Both bounds are inclusive, as std::uniform_int_distribution defines them.
    return std::uniform_int_distribution<std::uint32_t>(low, high)(engine);
  };
  quarn_testing::RelocationWorkload workload;
  // Physical tiles are out of order, so logical tile 2 is physical 12, the tile the host input
  // binding below names.
  workload.topology.logical_to_physical = {7, 3, 12};
  // Every tile gets the same reservation, with its second range left default.
  workload.reservations.assign(3, {AddressRange{0x5C000, 0x64000}});
  auto& allocations = workload.graph.schedule.allocations;
  workload.graph.schedule.tile_count = 3;
  // Tensor ids keep counting across all three tiles, so each id is unique in the graph.
  std::uint64_t tensor = 0;
  for (std::uint16_t tile = 0; tile < 3; ++tile) {
    auto place = [&](std::uint32_t address, std::uint32_t size, std::uint64_t from,
                     std::uint64_t until, AllocationKind kind) {
      allocations.push_back({.tensor = TensorId{tensor++},
                             .tile = tile,
                             .address = address,
                             .size = size,
                             .live_from = from,
                             .live_until = until,
                             .kind = kind});
    };
    // Candidates and a few staging buffers packed from the executables' elements upwards (the
    // last of them lie past the elements and stay), an alias inside every fifth candidate.
    std::uint32_t low = 0x5C000;
    // More than the moves from which a tile searches through its index.
    for (int i = 0; i < 120; ++i) {
      const std::uint64_t from = draw(0, 20);
      const std::uint64_t until = from + draw(1, 10);
      const auto size = draw(1, 0x200);
      // Indices 6, 13, ..., 118 give 17 staging buffers per tile; the other 103 entries are homes.
      if (i % 7 == 6) {
        place(low, size, from, until, {AllocationKind::ExchangeStaging{.phase = from}});
      } else {
        place(low, size, from, until, {AllocationKind::Home{}});
        // The alias covers the upper half of the home just placed, whose id is tensor - 1. For
        // size 1 the half is 0, so the alias covers the whole byte. Indices 20, 55 and 90 are
        // staging, leaving 21 aliases per tile.
        if (i % 5 == 0) {
          place(low + size / 2, size - size / 2, from, until,
                {AllocationKind::HomeAlias{.source = TensorId{tensor - 1}}});
        }
      }
      // Sizes average about 0x100, so the 120 entries reach roughly 0x63800. A run can go as far
      // as 0x5C000 + 120 × 0x200 = 0x6B000, past the reservation's end at 0x64000.
      low += size;
    }
    // The arena: allocations with gaps of up to 1 KiB between them, every fourth one resident.
    std::uint32_t high = 0x88000;
    for (int i = 0; i < 80; ++i) {
      high += draw(0, 0x400);
      const std::uint64_t from = draw(0, 24);
      const auto size = draw(0x20, 0x800);
      // Every fourth arena allocation, 20 of 80, is resident; the rest live 1 to 8 phases.
      place(high, size, from, i % 4 == 0 ? LIVE_TO_END : from + draw(1, 8),
            {AllocationKind::Home{}});
      // Each step adds at most 0x400 + 0x800 bytes, so the arena ends by 0x88000 + 80 × 0xC00 =
      // 0xC4000.
      high += size;
    }
  }
  // Both literals sit in the candidate area from 0x5C000, so their rewriting is compared with the
  // reference as well.
  workload.graph.initial_buffers.push_back({.tile = 1, .address = 0x5C010, .words = {1}});
  workload.graph.host_inputs.push_back(binding(12, 0x5C100));
  return workload;
}

// Each of six seeds must move more than 3 × 64 = 192 allocations. One and two threads are each
// compared with the single reference result.
TEST(RelocateTransientAllocations, MatchesTheReferenceOnCrowdedTiles) {
  for (const std::uint32_t seed : {1U, 2U, 3U, 4U, 5U, 6U}) {
    SCOPED_TRACE(seed);
    const auto workload = crowded_workload(seed);
    auto reference = workload.graph;
    const auto expected = quarn_reference::relocate_transient_allocations_for_executables(
        reference, workload.topology, workload.reservations);
    ASSERT_TRUE(expected.has_value()) << expected.error().message();
    EXPECT_GT(*expected, 3U * 64U);
    for (const unsigned threads : {1U, 2U}) {
      auto graph = workload.graph;
      EXPECT_EQ(relocate_transient_allocations_for_executables(graph, workload.topology,
                                                               workload.reservations, threads),
                expected);
      const auto difference = quarn_testing::first_layout_difference(
          graph.schedule.allocations, reference.schedule.allocations);
      EXPECT_TRUE(difference.empty()) << difference;
      EXPECT_EQ(graph, reference);
    }
  }
}

// Thousands of moves per tile whose old ranges reuse the same slots at different phases, so that
// many records hold each literal address and the first in move order decides.
TEST(RelocateTransientAllocations, MatchesTheReferenceWhereMovedRangesShareAddresses) {
  auto workload = quarn_testing::many_small_relocation_workload(4000);
  // The additions are made before the reference copy is taken, so both runs see the same aliases
  // and literals.
  quarn_testing::add_aliases_and_literals(workload);
  auto reference = workload.graph;
  const auto expected = quarn_reference::relocate_transient_allocations_for_executables(
      reference, workload.topology, workload.reservations);
  ASSERT_TRUE(expected.has_value()) << expected.error().message();
  for (const unsigned threads : {1U, 2U}) {
    auto graph = workload.graph;
    EXPECT_EQ(relocate_transient_allocations_for_executables(graph, workload.topology,
                                                             workload.reservations, threads),
              expected);
    EXPECT_EQ(graph, reference);
  }
}

// A flag that is already set makes both thread counts fail with "interrupted" and leave the graph
// as given. A cleared flag lets the same workload finish with all 4000 moves.
TEST(RelocateTransientAllocations, StopsWhenInterrupted) {
  const auto workload = quarn_testing::many_small_relocation_workload(4000);
  const std::atomic<bool> interrupt{true};
  for (const unsigned threads : {1U, 2U}) {
    auto graph = workload.graph;
    const auto relocation = relocate_transient_allocations(
        graph, workload.topology, workload.reservations, threads, &interrupt);
    ASSERT_FALSE(relocation.has_value());
    EXPECT_EQ(relocation.error().message(), "interrupted");
    EXPECT_EQ(graph, workload.graph);
  }
  const std::atomic<bool> running{false};
  auto graph = workload.graph;
  EXPECT_EQ(
      relocate_transient_allocations(graph, workload.topology, workload.reservations, 2, &running)
          .value()
          .moved,
      4000U);
}

}  // namespace
}  // namespace quarn_runtime
