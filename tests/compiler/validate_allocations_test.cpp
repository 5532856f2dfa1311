/*
 * Tests Schedule::validate_allocations, which checks each allocation's tile and address range and
 * each alias's backing, then looks for two live allocations sharing bytes on one tile, and returns
 * the first problem as an error message. Every case also runs through
 * quarn_reference::validate_allocations, and both must agree on the verdict and the exact message.
 * Small helpers build allocations and schedules, and each trace includes the tile memory maps so
 * that a failure shows the layout. Later tests break a generated workload in 40 ways, and check
 * random schedules against a brute-force count of users per byte and phase.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quarn/compiler/schedule.hpp"
#include "quarn_testing/byte_map_window.hpp"
#include "quarn_testing/memory_workload.hpp"
#include "quarn_testing/tile_memory_map.hpp"
#include "reference/validate_allocations_reference.hpp"

namespace quarn_compiler {
namespace {

using namespace quarn_testing::byte_map;

// Builds an allocation with the Home kind unless another is given. Live ranges behave as
// [live_from, live_until): the cases below show that an end at phase 3 does not meet a start at 3.
Allocation allocation(std::uint64_t tensor, std::uint16_t tile, std::uint32_t address,
                      std::uint32_t size, std::uint64_t live_from, std::uint64_t live_until,
                      AllocationKind kind = {AllocationKind::Home{}}) {
  return Allocation{.tensor = TensorId{tensor},
                    .tile = tile,
                    .address = address,
                    .size = size,
                    .live_from = live_from,
                    .live_until = live_until,
                    .kind = kind};
}

// An alias kind: the allocation's bytes and phases must lie inside a live allocation of the source
// tensor, which must itself lead to a Home.
AllocationKind alias_of(std::uint64_t source) {
  return {AllocationKind::HomeAlias{.source = TensorId{source}}};
}

// tile_count defaults to 2, so tiles 0 and 1 are valid and tile 2 or above is reported as outside
// the schedule.
Schedule schedule_of(std::vector<Allocation> allocations, std::uint16_t tile_count = 2) {
  Schedule schedule;
  schedule.tile_count = tile_count;
  schedule.allocations = std::move(allocations);
  return schedule;
}

TEST(ValidateAllocations, AcceptsConsistentSchedules) {
  struct Case {
    const char* name;
    std::vector<Allocation> allocations;
  };
  // An empty size or an empty live range (3..3, or 4..2 where start passes end) takes no bytes, so
  // three allocations at 0x100 do not conflict. 0x100..0x200 live 0..3 and 0x180..0x280 live 3..5
  // share bytes but no phase. An alias whose own range is empty (2..2) needs no source at all. An
  // alias chain may name a source that is listed later.
  const Case cases[] = {
      {"no allocations", {}},
      {"only empty sizes and empty live ranges",
       {allocation(1, 0, 0x100, 0, 0, 3), allocation(2, 0, 0x100, 0x100, 3, 3),
        allocation(3, 0, 0x100, 0x100, 4, 2)}},
      {"an end at phase 3 is handled before a start at 3",
       {allocation(1, 0, 0x100, 0x100, 0, 3), allocation(2, 0, 0x180, 0x100, 3, 5)}},
      {"touching byte ranges",
       {allocation(1, 0, 0x100, 0x80, 0, 3), allocation(2, 0, 0x180, 0x100, 0, 3)}},
      {"same bytes on different tiles",
       {allocation(1, 0, 0x100, 0x100, 0, 3), allocation(2, 1, 0x100, 0x100, 0, 3)}},
      {"a backed alias takes no part in the overlap check",
       {allocation(4, 0, 0x100, 0x100, 0, 3), allocation(9, 0, 0x110, 0x10, 1, 2, alias_of(4))}},
      {"an alias of an empty range needs no backing",
       {allocation(9, 0, 0x110, 0x10, 2, 2, alias_of(4))}},
      {"a chain of aliases ending at a home, listed before the alias it goes through",
       {allocation(4, 0, 0x100, 0x100, 0, 3), allocation(9, 0, 0x110, 0x10, 1, 2, alias_of(5)),
        allocation(5, 0, 0x100, 0x80, 0, 3, alias_of(4))}},
  };
  for (const auto& [name, allocations] : cases) {
    SCOPED_TRACE(name);
    // The memory maps are added to the trace so that a failing case prints its layout beside its
    // name.
    SCOPED_TRACE(quarn_testing::tile_memory_maps(allocations));
    const auto valid = schedule_of(allocations).validate_allocations();
    // The streamed message is evaluated only when the expectation fails, so error() is read only
    // when there is no value.
    EXPECT_TRUE(valid.has_value()) << valid.error().message();
    EXPECT_TRUE(quarn_reference::validate_allocations(schedule_of(allocations)).has_value());
  }
}

TEST(ValidateAllocations, ReportsTheFirstProblem) {
  struct Case {
    const char* name;
    std::vector<Allocation> allocations;
    std::string message;
  };
  // Alias messages show the alias as start..end@from..until, then the source's candidates on the
  // same tile (local) and on every tile (global). For example, tensor 9 at 0x110 with size 0x10,
  // live 1..2, prints 0x110..0x120@1..2. 0xFFFFFFF0 + 0x20 passes 32 bits, hence the overflow.
  // 0x1F0 + 0x20 = 0x210 ends past the home's 0x200. In overlap messages, the allocation that
  // starts later comes first, and LIVE_TO_END prints as the largest 64-bit value.
  const Case cases[] = {
      {"tile outside the schedule, even with size 0",
       {allocation(7, 2, 0x100, 0, 0, 1)},
       "SRAM allocation failed: tensor 7 is allocated on tile 2, outside the 2-tile schedule"},
      {"end address overflow",
       {allocation(7, 1, 0xFFFFFFF0, 0x20, 0, 1)},
       "SRAM allocation failed: tensor 7 allocation address overflows on tile 1"},
      {"tile is tested before overflow, for every allocation before any overlap",
       {allocation(1, 0, 0x100, 0x100, 0, 3), allocation(2, 0, 0x100, 0x100, 0, 3),
        allocation(7, 5, 0xFFFFFFF0, 0x20, 0, 1)},
       "SRAM allocation failed: tensor 7 is allocated on tile 5, outside the 2-tile schedule"},
      {"alias whose home is on another tile",
       {allocation(4, 1, 0x100, 0x100, 0, 3), allocation(9, 0, 0x110, 0x10, 1, 2, alias_of(4))},
       "SRAM allocation failed: tensor 9 alias 0x110..0x120@1..2 on tile 0 is not backed by source "
       "tensor 4 (local: ; global: tile1:0x100..0x200@0..3 Home)"},
      {"alias outliving its home",
       {allocation(4, 0, 0x100, 0x100, 0, 1), allocation(9, 0, 0x110, 0x10, 1, 2, alias_of(4))},
       "SRAM allocation failed: tensor 9 alias 0x110..0x120@1..2 on tile 0 is not backed by source "
       "tensor 4 (local: 0x100..0x200@0..1 Home; global: tile0:0x100..0x200@0..1 Home)"},
      {"alias partly outside every candidate, aliases listed too",
       {allocation(4, 0, 0x100, 0x100, 0, 3), allocation(5, 0, 0x1F0, 0x20, 1, 2, alias_of(4)),
        allocation(4, 1, 0x0, 0x10, 0, LIVE_TO_END, {AllocationKind::ExchangeStaging{.phase = 3}})},
       "SRAM allocation failed: tensor 5 alias 0x1f0..0x210@1..2 on tile 0 is not backed by source "
       "tensor 4 (local: 0x100..0x200@0..3 Home; global: tile0:0x100..0x200@0..3 Home, "
       "tile1:0x0..0x10@0..18446744073709551615 ExchangeStaging { phase: 3 })"},
      {"an alias never backs itself",
       {allocation(5, 0, 0x100, 0x10, 0, 3, alias_of(5))},
       "SRAM allocation failed: tensor 5 alias 0x100..0x110@0..3 on tile 0 is not backed by source "
       "tensor 5 (local: 0x100..0x110@0..3 HomeAlias { source: TensorId(5) }; global: "
       "tile0:0x100..0x110@0..3 HomeAlias { source: TensorId(5) })"},
      {"two aliases backing each other reach no home",
       {allocation(5, 0, 0x100, 0x10, 0, 3, alias_of(6)),
        allocation(6, 0, 0x100, 0x10, 0, 3, alias_of(5))},
       "SRAM allocation failed: tensor 5 alias 0x100..0x110@0..3 on tile 0 is not backed by source "
       "tensor 6 (local: 0x100..0x110@0..3 HomeAlias { source: TensorId(5) }; global: "
       "tile0:0x100..0x110@0..3 HomeAlias { source: TensorId(5) })"},
      {"overlap: the later start is a, the active one b",
       {allocation(1, 0, 0x100, 0x100, 0, 3), allocation(2, 0, 0x180, 0x100, 2, 5)},
       "SRAM allocation failed: live tensors 2 (Home; ) and 1 (Home; ) overlap on tile 0: "
       "0x180..0x280 at phases 2..5 and 0x100..0x200 at phases 0..3"},
      {"equal addresses conflict through the neighbour test",
       {allocation(1, 1, 0x100, 0x10, 0, 3), allocation(2, 1, 0x100, 0x10, 1, 2)},
       "SRAM allocation failed: live tensors 2 (Home; ) and 1 (Home; ) overlap on tile 1: "
       "0x100..0x110 at phases 1..2 and 0x100..0x110 at phases 0..3"},
      {"the next neighbour conflicts",
       {allocation(1, 0, 0x200, 0x10, 0, 3), allocation(2, 0, 0x1F8, 0x10, 1, 2)},
       "SRAM allocation failed: live tensors 2 (Home; ) and 1 (Home; ) overlap on tile 0: "
       "0x1f8..0x208 at phases 1..2 and 0x200..0x210 at phases 0..3"},
      {"staging buffers overlap like homes; resident allocations never end",
       {allocation(1, 0, 0x100, 0x100, 0, LIVE_TO_END),
        allocation(2, 0, 0x1FF, 0x1, 40, 41, {AllocationKind::ExchangeStaging{.phase = 40}})},
       "SRAM allocation failed: live tensors 2 (ExchangeStaging { phase: 40 }; ) and 1 (Home; ) "
       "overlap on tile 0: 0x1ff..0x200 at phases 40..41 and 0x100..0x200 at phases "
       "0..18446744073709551615"},
  };
  // ASSERT_FALSE ends the case before error() is read from a result that holds a value.
  for (const auto& [name, allocations, message] : cases) {
    SCOPED_TRACE(name);
    SCOPED_TRACE(quarn_testing::tile_memory_maps(allocations));
    const auto valid = schedule_of(allocations).validate_allocations();
    ASSERT_FALSE(valid.has_value());
    EXPECT_EQ(valid.error().message(), message);
    const auto reference = quarn_reference::validate_allocations(schedule_of(allocations));
    ASSERT_FALSE(reference.has_value());
    EXPECT_EQ(reference.error().message(), message);
  }
}

// Usage lists at most three commands per phase and three overall, skipping exchange phases.
TEST(ValidateAllocations, OverlapMessageNamesTheCommandsUsingEachTensor) {
  // Builds a kernel command on a tile with one output, its inputs, and an operation and role used
  // in usage lists.
  auto command = [](std::uint16_t tile, std::uint64_t output, std::vector<TensorId> inputs,
                    std::string operation, std::string role) {
    return KernelCommand{
        .tile = tile,
        .output = TensorId{output},
        .inputs = std::move(inputs),
        .specialization = {.operation = std::move(operation), .role = std::move(role)}};
  };
  Schedule schedule =
      schedule_of({allocation(1, 0, 0x100, 0x100, 0, 3), allocation(2, 0, 0x180, 0x100, 2, 5)});
  // The exchange phase adds no usage. Phase 1 has four commands that touch tensor 1, including
  // gemm b and c on tile 1 while the overlap is on tile 0, and phase 2's norm x reads tensor 1.
  // The expected text lists only gemm a, add and gemm b for tensor 1, so gemm c and norm x fall
  // past the limit of three. An empty role leaves a trailing colon, as in "1:add:".
  schedule.phases = {
      Phase{Phase::Exchange{}},
      Phase{Phase::Compute{
          .op = OpId{0},
          .commands = {command(0, 1, {}, "gemm", "a"), command(0, 5, {TensorId{1}}, "add", ""),
                       command(1, 1, {}, "gemm", "b"), command(1, 1, {}, "gemm", "c")}}},
      Phase{Phase::Compute{.op = OpId{1},
                           .commands = {command(0, 6, {TensorId{1}}, "norm", "x"),
                                        command(0, 2, {TensorId{1}}, "norm", "y")}}},
  };
  const auto valid = schedule.validate_allocations();
  ASSERT_FALSE(valid.has_value());
  EXPECT_EQ(
      valid.error().message(),
      "SRAM allocation failed: live tensors 2 (Home; 2:norm:y) and 1 (Home; 1:gemm:a, 1:add:, "
      "1:gemm:b) overlap on tile 0: 0x180..0x280 at phases 2..5 and 0x100..0x200 at phases "
      "0..3");
}

TEST(ValidateAllocations, MatchesTheReferenceOnValidAndBrokenSchedules) {
  // relocation_workload(12) gives a schedule that both checks must accept before it is broken.
  const auto workload = quarn_testing::relocation_workload(12);
  const auto& valid = workload.graph.schedule;
  ASSERT_TRUE(valid.validate_allocations().has_value());
  ASSERT_TRUE(quarn_reference::validate_allocations(valid).has_value());

  // Each breakage targets a different message; the first one found must agree.
  for (std::size_t breakage = 0; breakage < 40; ++breakage) {
    SCOPED_TRACE(breakage);
    auto schedule = valid;
    // Multiplying by 997 spreads the victims over the allocations. With 10 allocations, breakage 1
    // picks index 7 and breakage 2 picks index 4.
    auto& victim = schedule.allocations[(breakage * 997) % schedule.allocations.size()];
    switch (breakage % 4) {
      case 0:  // slide onto a neighbour
        victim.address += 0x10;
        break;
      case 1:  // stretch over the next allocations
        victim.size += 0x400;
        break;
      case 2:  // move off the tiles of the schedule
        // tile_count + 0 or tile_count + 1, both outside the schedule.
        victim.tile = static_cast<std::uint16_t>(schedule.tile_count + breakage % 2);
        break;
      case 3:  // an alias of a tensor that has no home here
        victim.kind = {AllocationKind::HomeAlias{.source = quarn_compiler::TensorId{breakage}}};
        // A size of 0 is raised to 1 so that the alias covers at least one byte.
        victim.size = victim.size == 0 ? 1 : victim.size;
        break;
    }
    // Comparing the whole results requires the same verdict and, when broken, the same message
    // from both checks.
    EXPECT_EQ(schedule.validate_allocations(), quarn_reference::validate_allocations(schedule));
  }
}

TEST(ValidateAllocations, FindsAnOverlapExactlyWhenTheByteMapHasOne) {
  // Random, random_allocation, PHASES and the window bounds come from the byte_map helpers.
  Random random;
  int overlapping = 0;
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    quarn_compiler::Schedule schedule;
    schedule.tile_count = 2;
    schedule.allocations.resize(random.below(8));
    for (auto& allocation : schedule.allocations) {
      allocation = random_allocation(random, 2);
      // Keep every byte inside the map. Phases up to PHASES + 3 cover every start and end.
      allocation.address = std::clamp(allocation.address, WINDOW_START, WINDOW_END);
      // After clamping, address + size never passes WINDOW_END, so every byte has a slot in the
      // users array below.
      allocation.size = std::min(allocation.size, WINDOW_END - allocation.address);
    }
    SCOPED_TRACE(quarn_testing::tile_memory_maps(schedule.allocations));
    bool overlap = false;
    for (std::uint16_t tile = 0; tile < 2 && !overlap; ++tile) {
      // Phases up to PHASES + 3 include every start and end that random_allocation produces, so an
      // overlap cannot sit in an unchecked phase.
      for (std::uint64_t phase = 0; phase < PHASES + 3 && !overlap; ++phase) {
        std::array<int, WINDOW_END - WINDOW_START> users{};
        for (const auto& allocation : schedule.allocations) {
          if (allocation.tile != tile || !allocation.is_live_in(phase)) continue;
          for (std::uint32_t byte = allocation.address; byte < allocation.address + allocation.size;
               ++byte) {
            // A byte with a second user marks an overlap. Once overlap is true, the short-circuit
            // stops counting, and the outer loop conditions end the scan.
            overlap = overlap || ++users[byte - WINDOW_START] > 1;
          }
        }
      }
    }
    overlapping += overlap ? 1 : 0;
    const auto valid = schedule.validate_allocations();
    // The check must report an error exactly when the brute-force count found a shared byte on
    // some tile and phase.
    ASSERT_EQ(valid.has_value(), !overlap) << (valid ? "" : valid.error().message());
    if (!valid) {
      EXPECT_TRUE(valid.error().message().starts_with("SRAM allocation failed: live tensors"));
    }
    // The same pair reported first, whichever way the phases were put in order.
    EXPECT_EQ(valid, quarn_reference::validate_allocations(schedule));
  }
  // Both verdicts are well represented.
  EXPECT_GT(overlapping, 200);
  // Between 200 and 1800 of 2000 rounds must overlap, so the random schedules test both verdicts.
  EXPECT_LT(overlapping, 1800);
}

}  // namespace
}  // namespace quarn_compiler
