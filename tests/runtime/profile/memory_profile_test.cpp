/*
 * Tests how allocator_memory_profile turns a compiled graph's allocations and exchange staging
 * transfers into per-tile memory regions, and how each region is named. allocation_output_names
 * scans the schedule once for producing commands. allocation_profile_name then prefers names of
 * bindings overlapping the allocation's bytes, then the producing command, then a reader of a
 * staging buffer, then a name built from the allocation kind. allocation_command_name supplies the
 * command part. Whole-graph tests check the address window, physical tile mapping, region order
 * and topology errors. Random graphs are also compared with a reference implementation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "quarn/exchange.hpp"
#include "quarn/runtime/profile/memory_profile.hpp"
#include "reference/memory_profile_reference.hpp"

namespace quarn_runtime {
namespace {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::KernelCommand;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::TensorId;
using quarn_package::Binding;
using quarn_package::RegionSlice;
using quarn_package::memory_profile::MemoryRegion;

// Slices default to this physical tile so that they land on allocations of logical tile 0.
constexpr auto PHYSICAL_0 = quarn_exchange::vx40_logical_to_physical(0);

// A home allocation live from phase 0 up to, not including, phase 5.
Allocation home(std::uint64_t tensor, std::uint32_t address, std::uint32_t size,
                std::uint16_t tile = 0) {
  return {.tensor = TensorId{tensor},
          .tile = tile,
          .address = address,
          .size = size,
          .live_from = 0,
          .live_until = 5,
          .kind = {AllocationKind::Home{}}};
}

Binding binding(std::string name, std::vector<RegionSlice> slices) {
  return {.name = std::move(name), .dtype = "u32", .slices = std::move(slices)};
}

// The size is 64-bit, so a slice can claim far more bytes than a 32-bit address range holds.
RegionSlice slice(std::uint32_t address, std::uint64_t size, std::uint32_t tile = PHYSICAL_0) {
  return {.tile = tile, .tile_address = address, .size = size};
}

// Builds a command; output and inputs default to empty when a test only needs the operation and
// metadata.
KernelCommand command(std::uint16_t tile, std::string operation,
                      std::map<std::string, std::string> metadata, TensorId output = {},
                      std::vector<TensorId> inputs = {}) {
  return {.tile = tile,
          .output = output,
          .inputs = std::move(inputs),
          .specialization = {.operation = std::move(operation)},
          .metadata = std::move(metadata)};
}

// The block name needs both output_block_row and output_block_column on a gemm operation.
// Otherwise the label is used, and without a label the operation name.
TEST(AllocationCommandName, NamesGemmBlocksElseTheLabelledOutput) {
  struct Case {
    const char* name;
    KernelCommand command;
    const char* expected;
  };
  const Case cases[] = {
      {"gemm with both block entries",
       command(0, "gemm_f32",
               {{"label", "x"}, {"output_block_row", "2"}, {"output_block_column", "5"}}),
       "GEMM accumulator block (2, 5)"},
      {"gemm missing the column", command(0, "gemm_f32", {{"output_block_row", "2"}}),
       "output of gemm_f32"},
      {"not a gemm",
       command(0, "gelu",
               {{"label", "L"}, {"output_block_row", "2"}, {"output_block_column", "5"}}),
       "output of L"},
  };
  for (const auto& [name, kernel, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(allocation_command_name(kernel), expected);
  }
}

TEST(AllocationProfileName, PrefersBindingsThenProducerThenReaderThenKind) {
  // Only tile 0 commands matter for the tile 0 allocations below: the tile 1 producer and reader
  // must never lend their labels.
  ExecutableGraph graph;
  // The first producer of a tensor on a tile names it; producers elsewhere do not.
  graph.schedule.phases = {
      Phase{Phase::Compute{.commands = {command(1, "gelu", {{"label", "elsewhere"}}, TensorId{2}),
                                        command(0, "gelu", {{"label", "producer"}}, TensorId{1})}}},
      Phase{Phase::Exchange{}},
      Phase{Phase::Compute{
          .commands = {command(1, "add", {{"label", "other tile"}}, {}, {TensorId{6}}),
                       command(0, "add", {{"label", "reader"}}, {}, {TensorId{5}, TensorId{6}}),
                       command(0, "add", {{"label", "later producer"}}, TensorId{1})}}},
  };
  // Producer names are computed once from the schedule and passed to every naming call.
  const auto outputs = allocation_output_names(graph.schedule);
  const auto staging = [](std::uint64_t tensor, std::uint64_t phase) {
    return Allocation{.tensor = TensorId{tensor},
                      .kind = {AllocationKind::ExchangeStaging{.phase = phase}}};
  };
  // Bindings whose joined names pass the limit of a region name list those that fit.
  std::vector<std::string> long_names;
  // Five 4096-byte names. The expected text shows that three of them, joined with ", " and
  // followed by the suffix, fit the limit, while a fourth does not.
  for (const char letter : {'a', 'b', 'c', 'd', 'e'}) long_names.emplace_back(4096, letter);
  const std::string three_of_five = long_names[0] + ", " + long_names[1] + ", " + long_names[2];
  struct Case {
    const char* name;
    Allocation allocation;
    std::vector<std::string> bindings;
    std::string expected;
  };
  // Staging names look for a reader on the allocation's tile in the phase after its exchange
  // phase. staging(6, 1) finds "reader" in phase 2 and ignores the tile 1 reader. Phase 0 is
  // followed by an exchange phase, phase 2 has no successor, and the maximum phase cannot step
  // forward, so these fall back to the kind name. Tensor 2's only producer is on tile 1, so its
  // home is named by kind.
  const Case cases[] = {
      {"bindings joined", home(1, 0, 4), {"a", "b"}, "a, b"},
      {"bindings past the name limit", home(1, 0, 4), long_names, three_of_five + ", and 2 more"},
      {"a binding longer than the name limit",
       home(1, 0, 4),
       {std::string(MAX_REGION_NAME_BYTES + 1, 'x'), "y"},
       "2 bindings"},
      {"producing command", home(1, 0, 4), {}, "output of producer"},
      {"home", home(2, 0, 4), {}, "tensor 2 home"},
      {"alias",
       {.tensor = TensorId{4}, .kind = {AllocationKind::HomeAlias{.source = TensorId{2}}}},
       {},
       "tensor 4 alias of 2"},
      {"staging read on its tile next phase", staging(6, 1), {}, "input to reader"},
      {"staging nobody reads", staging(7, 1), {}, "tensor 7 staging for phase 1"},
      {"staging before an exchange phase", staging(6, 0), {}, "tensor 6 staging for phase 0"},
      {"staging in the last phase", staging(6, 2), {}, "tensor 6 staging for phase 2"},
      {"staging phase at the maximum",
       staging(6, std::numeric_limits<std::uint64_t>::max()),
       {},
       "tensor 6 staging for phase 18446744073709551615"},
  };
  for (const auto& [name, allocation, bindings, expected] : cases) {
    SCOPED_TRACE(name);
    // Every name, including the truncated binding lists and the twenty-digit phase, must fit
    // MAX_REGION_NAME_BYTES.
    const auto named = allocation_profile_name(graph, allocation, bindings, outputs);
    EXPECT_EQ(named, expected);
    EXPECT_LE(named.size(), MAX_REGION_NAME_BYTES);
  }
}

TEST(AllocatorMemoryProfile, NamesRegionsByTheBindingsOverlappingTheirBytes) {
  // Four 0x100-byte home allocations on logical tile 0 and one on tile 1.
  ExecutableGraph graph{.schedule = {.allocations = {home(1, 0x1000, 0x100), home(2, 0x2000, 0x100),
                                                     home(3, 0x3000, 0x100), home(4, 0x4000, 0x100),
                                                     home(5, 0x5000, 0x100, 1)},
                                     .tile_count = 2}};
  // Binding b touches allocations 1 and 2. Binding a covers 0x10F0–0x11F0, overlapping allocation
  // 1 at 0x10F0–0x1100, so allocation 1 gets both names.
  graph.host_weights = {binding("b", {slice(0x1080, 0x10), slice(0x2000, 0x10)})};
  graph.host_inputs = {binding("a", {slice(0x10F0, 0x100)})};
  // Ends exactly at the third allocation, which it does not name.
  graph.host_outputs = {binding("touching", {slice(0x2F00, 0x100)})};
  // A size beyond 32 bits saturates the end instead of wrapping.
  graph.outputs = {binding("huge", {slice(0x3FFF, std::uint64_t{1} << 40)}),
                   binding("elsewhere", {slice(0x5000, 0x100,
                                               quarn_exchange::vx40_logical_to_physical(0) + 1)})};
  // Expected names follow from the overlaps: allocation 3 is only touched at its start address,
  // and allocation 4 lies inside the saturated huge slice. The "elsewhere" slice is on the
  // physical tile after logical 0's, and tile 1's region is still named by kind.
  const auto profile = allocator_memory_profile(graph);
  ASSERT_TRUE(profile) << profile.error().message();
  // The reported window is fixed here; it does not follow from the allocation addresses, which all
  // lie below its base.
  EXPECT_EQ(profile->memory_base, 0x4C000U);
  EXPECT_EQ(profile->memory_size, 0x9C000U);
  ASSERT_EQ(profile->tiles.size(), 2U);
  std::vector<std::string> names;
  for (const auto& region : profile->tiles[0].regions) names.push_back(region.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a, b", "b", "tensor 3 home", "huge"}));
  // Regions are grouped by logical tile but record the physical tile it maps to.
  EXPECT_EQ(profile->tiles[1].physical_tile, quarn_exchange::vx40_logical_to_physical(1));
  EXPECT_EQ(profile->tiles[1].regions.at(0).name, "tensor 5 home");
  EXPECT_EQ(profile, quarn_reference::allocator_memory_profile(graph));
}

TEST(AllocatorMemoryProfile, ListsStagingBuffersAfterAllocationsOfTheSameKey) {
  // A home_alias on tile 1 at the same address and lifetime as the staging buffer for tensor 9, so
  // the two regions share a sort key.
  Allocation alias{.tensor = TensorId{8},
                   .tile = 1,
                   .address = 0x9000,
                   .size = 0x40,
                   .live_from = 2,
                   .live_until = 3,
                   .kind = {AllocationKind::HomeAlias{.source = TensorId{7}}}};
  // The exchange is phase 2. Staging regions appear only for transfers with a staging address and
  // are placed on their destination tile. Tensor 10 therefore adds nothing, and tensor 11's buffer
  // goes to tile 0.
  ExecutableGraph graph{.schedule =
                            {.phases = {Phase{Phase::Compute{}}, Phase{Phase::Compute{}},
                                        Phase{Phase::Exchange{.transfers =
                                                                  {
                                                                      {.source_tile = 0,
                                                                       .destination_tile = 1,
                                                                       .tensor = TensorId{9},
                                                                       .bytes = 64,
                                                                       .staging_address = 0x9000},
                                                                      {.source_tile = 0,
                                                                       .destination_tile = 1,
                                                                       .tensor = TensorId{10},
                                                                       .bytes = 64},
                                                                      {.source_tile = 1,
                                                                       .destination_tile = 0,
                                                                       .tensor = TensorId{11},
                                                                       .bytes = 32,
                                                                       .staging_address = 0x8000},
                                                                  }}}},
                             .allocations = {alias, home(7, 0xA000, 0x40, 1)},
                             .tile_count = 3}};
  const auto profile = allocator_memory_profile(graph);
  ASSERT_TRUE(profile) << profile.error().message();
  // Regions come out by address with the 0x9000 tie broken allocation first, although the schedule
  // lists the home allocation after the alias. Staging regions take their lifetime from the
  // exchange phase, [2, 3), and get their own name form.
  EXPECT_EQ(profile->tiles[1].regions, (std::vector<MemoryRegion>{
                                           {.address = 0x9000,
                                            .size = 0x40,
                                            .category = "home_alias",
                                            .name = "tensor 8 alias of 7",
                                            .tensor = 8,
                                            .live_from = 2,
                                            .live_until = 3},
                                           {.address = 0x9000,
                                            .size = 64,
                                            .category = "exchange_staging",
                                            .name = "exchange staging tensor 9",
                                            .tensor = 9,
                                            .live_from = 2,
                                            .live_until = 3},
                                           {.address = 0xA000,
                                            .size = 0x40,
                                            .category = "home",
                                            .name = "tensor 7 home",
                                            .tensor = 7,
                                            .live_from = 0,
                                            .live_until = 5},
                                       }));
  EXPECT_EQ(profile->tiles[0].regions.size(), 1U);
  // The third tile has no allocations or transfers and still gets an entry with an empty region
  // list.
  EXPECT_TRUE(profile->tiles[2].regions.empty());
}

TEST(AllocatorMemoryProfile, RejectsTilesOutsideTheTopology) {
  struct Case {
    const char* name;
    ExecutableGraph graph;
    const char* message;
  };
  // Both messages put the device's tile indices at 0–1471: a 1473-tile schedule fails on its last
  // logical tile, and a slice on physical tile 1472 lies outside the topology.
  const Case cases[] = {
      {"more logical tiles than the device",
       {.schedule = {.tile_count = 1473}},
       "logical tile 1472 is out of range"},
      {"binding slice on no device tile",
       {.schedule = {.tile_count = 1}, .host_inputs = {binding("in", {slice(0, 4, 1472)})}},
       "binding in has a slice on physical tile 1472 outside the topology"},
  };
  for (const auto& [name, graph, message] : cases) {
    SCOPED_TRACE(name);
    const auto profile = allocator_memory_profile(graph);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().message(), message);
  }
}

// Random allocations and bindings crowded on a few tiles, compared with the all-pairs reference.
TEST(AllocatorMemoryProfile, MatchesTheReferenceOnRandomGraphs) {
  std::mt19937_64 random(7);
  // below(n) draws a value from 0 to n − 1.
  const auto below = [&](std::uint64_t bound) { return random() % bound; };
  // Counts regions named after a staging reader across all rounds, so the test proves that naming
  // path was exercised.
  int readers = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ExecutableGraph graph{.schedule = {.tile_count = 4}};
    for (std::uint64_t c = 0; c < 6; ++c) {
      Phase::Compute compute;
      // One command per compute phase on a random tile, either a gemm-named or gelu operation,
      // with both block entries present.
      compute.commands.push_back(command(static_cast<std::uint16_t>(below(4)),
                                         below(2) ? "gemm_x" : "gelu",
                                         {{"output_block_row", "1"}, {"output_block_column", "2"}},
                                         TensorId{below(30)}, {TensorId{below(30)}}));
      graph.schedule.phases.push_back({compute});
      // Each exchange phase gets one transfer to a random tile with a staging address on a 0x40
      // grid, so staging regions can coincide with allocations.
      graph.schedule.phases.push_back({Phase::Exchange{
          .transfers = {{.destination_tile = static_cast<std::uint16_t>(below(4)),
                         .tensor = TensorId{below(30)},
                         .bytes = 64,
                         .staging_address = static_cast<std::uint32_t>(below(8) * 0x40)}}}});
    }
    for (int a = 0; a < 40; ++a) {
      auto allocation =
          home(below(30), static_cast<std::uint32_t>(below(64) * 0x40),
               static_cast<std::uint32_t>(below(0x200)), static_cast<std::uint16_t>(below(4)));
      // About a third become staging allocations for a phase in 0–11, which covers all twelve
      // phases built above.
      if (below(3) == 0) allocation.kind = {AllocationKind::ExchangeStaging{.phase = below(12)}};
      // Starts of 0–2 against the fixed end of 5 vary lifetimes while keeping them non-empty.
      allocation.live_from = below(3);
      graph.schedule.allocations.push_back(allocation);
    }
    for (int b = 0; b < 10; ++b) {
      std::vector<RegionSlice> slices;
      for (int s = 0; s < 4; ++s) {
        slices.push_back(
            slice(static_cast<std::uint32_t>(below(64) * 0x40), below(0x300),
                  quarn_exchange::vx40_logical_to_physical(static_cast<std::uint16_t>(below(4)))));
      }
      (b % 2 ? graph.host_inputs : graph.host_weights)
          .push_back(binding("b" + std::to_string(b % 7), slices));
    }
    const auto profile = allocator_memory_profile(graph);
    EXPECT_EQ(profile, quarn_reference::allocator_memory_profile(graph));
    // value() requires success; all tiles are within the four-tile schedule, so the profile should
    // always build.
    for (const auto& tile : profile.value().tiles) {
      for (const auto& region : tile.regions) readers += region.name.starts_with("input to ");
    }
  }
  // The rounds name staging buffers by their readers too, not only by kind or binding.
  EXPECT_GT(readers, 0);
}

}  // namespace
}  // namespace quarn_runtime
