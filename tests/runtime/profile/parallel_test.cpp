// The whole-chip profile planners give the one-thread result, errors included, on any number of
// threads.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quarn/device.hpp"
#include "quarn/exchange.hpp"
#include "quarn/runtime/profile/memory_profile.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/runtime/profile/profile_steps.hpp"

namespace quarn_runtime {
namespace {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::KernelCommand;
using quarn_compiler::LoweredComputeCommand;
using quarn_compiler::LoweredTileProgram;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::OpId;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::TensorId;

// Thread counts whose results must equal the one-thread run; 7 also exceeds the work split evenly.
constexpr unsigned MORE_THREADS[] = {2, 7};

// Compute phases at even numbers (a command on most tiles), exchange phases at odd ones (random
// transfers); each tile's program follows the phases with a compute or idle step per compute
// phase and one or two epochs per exchange phase.
struct ProfileInputs {
  // Phases in the order the generator builds them.
  Schedule schedule;
  // One program per tile, in tile order.
  std::vector<LoweredTileProgram> programs;
};

// The seed is fixed, so calls with the same arguments return identical inputs; the fault test
// relies on this to edit known programs.
ProfileInputs profile_inputs(std::uint16_t tiles, std::uint64_t phases) {
  std::mt19937_64 random(3);
  const auto below = [&](std::uint64_t bound) { return random() % bound; };
  ProfileInputs inputs{.schedule = {.tile_count = tiles}};
  for (std::uint64_t p = 0; p < phases; ++p) {
    if (p % 2 == 0) {
      Phase::Compute compute{.op = OpId{p}};
      for (std::uint16_t t = 0; t < tiles; ++t) {
        // About one tile in four gets no command in a given compute phase.
        if (below(4) == 0) continue;
        compute.commands.push_back(KernelCommand{
            .tile = t,
            .output = TensorId{p},
            .specialization = {.operation = below(2) ? "gemm_f32" : "add_u32", .role = "inner"},
            .metadata = {{"layer", std::to_string(below(3))}, {"part", "mlp"}}});
      }
      inputs.schedule.phases.push_back({std::move(compute)});
    } else {
      Phase::Exchange exchange;
      // Twice as many transfers as tiles, between random tiles, so some tiles send or receive
      // several times per phase.
      for (int i = 0; i < tiles * 2; ++i) {
        exchange.transfers.push_back({.source_tile = static_cast<std::uint16_t>(below(tiles)),
                                      .destination_tile = static_cast<std::uint16_t>(below(tiles)),
                                      .tensor = TensorId{below(50)},
                                      .bytes = static_cast<std::uint32_t>(below(4096))});
      }
      inputs.schedule.phases.push_back({std::move(exchange)});
    }
  }
  for (std::uint16_t t = 0; t < tiles; ++t) {
    LoweredTileProgram program{.tile = t};
    for (std::uint64_t p = 0; p < phases; ++p) {
      if (p % 2 == 1) {
        const auto epochs = 1 + below(2);
        for (std::uint64_t e = 0; e < epochs; ++e) {
          // The row word is one of two fixed values, chosen at random per epoch.
          const auto row = quarn_compiler::make_row({below(3) == 0 ? 0x40C00000U : 7U});
          program.steps.push_back({LoweredTileStep::Exchange{.phase = p, .epoch = e, .row = row}});
        }
      } else if (below(3) == 0) {
        program.steps.push_back({LoweredTileStep::IdleCompute{.op = OpId{p}, .phase = p}});
      } else {
        program.steps.push_back({LoweredTileStep::Compute{LoweredComputeCommand{
            .op = OpId{p}, .phase = p, .specialization = {.operation = "gemm_f32"}}}});
      }
    }
    inputs.programs.push_back(std::move(program));
  }
  return inputs;
}

TEST(ParallelProfiles, StepsOfEveryTileMatchTheSingleProgramProfiles) {
  const auto inputs = profile_inputs(37, 24);
  for (const auto granularity :
       {ProfileGranularity::Graph, ProfileGranularity::Phase, ProfileGranularity::Step}) {
    SCOPED_TRACE(granularity);
    // One thread is the baseline. Each of its tables must equal profile_steps run on that tile's
    // program alone.
    const auto one = profile_steps_tables(inputs.schedule, inputs.programs, granularity, 1);
    ASSERT_TRUE(one) << one.error();
    ASSERT_EQ(one->size(), inputs.programs.size());
    for (std::size_t t = 0; t < one->size(); ++t) {
      ASSERT_EQ((*one)[t].records(),
                profile_steps(inputs.schedule, inputs.programs[t], granularity));
    }
    for (const unsigned threads : MORE_THREADS) {
      // The whole result, tables in tile order, must match at any thread count.
      EXPECT_EQ(profile_steps_tables(inputs.schedule, inputs.programs, granularity, threads), one)
          << threads << " threads";
    }
  }
}

// Two programs in the middle contradict the schedule, each in its own way; at every granularity
// the earlier one's fault is reported, naming its tile, whatever the thread count, although the
// later one fails sooner.
TEST(ParallelProfiles, StepsReportTheFaultOfTheEarliestContradictingProgram) {
  auto inputs = profile_inputs(37, 24);
  // Program 30 fails at its first step: an idle step claiming phase 1, which is an exchange phase.
  inputs.programs[30].steps.front() = {LoweredTileStep::IdleCompute{.op = OpId{1}, .phase = 1}};
  // Program 12 fails only at its last step, by naming a phase beyond the 24 the schedule has.
  inputs.programs[12].steps.back() = {LoweredTileStep::IdleCompute{.op = OpId{0}, .phase = 9'999}};
  // Only tile 12's error is expected, although tile 30 would be found sooner by a thread scanning
  // it.
  const Error expected(
      "program of tile 12: lowered phase 9999 is not a phase of the schedule (24 phases)");
  for (const auto granularity :
       {ProfileGranularity::Graph, ProfileGranularity::Phase, ProfileGranularity::Step}) {
    for (const unsigned threads : {1U, 2U, 7U}) {
      SCOPED_TRACE(testing::Message() << granularity << ", " << threads << " threads");
      const auto tables =
          profile_steps_tables(inputs.schedule, inputs.programs, granularity, threads);
      ASSERT_FALSE(tables);
      EXPECT_EQ(tables.error(), expected);
    }
  }
}

// Builds a layout whose tiles pack back to back in the host buffer after a 16-byte prefix, and
// fills the buffer with random bytes.
ProfileLayout decode_layout(std::uint32_t tiles, std::vector<std::uint8_t>& output) {
  std::mt19937 random(11);
  ProfileLayout layout{.output_offset = 16};
  std::uint64_t offset = 0;
  for (std::uint32_t t = 0; t < tiles; ++t) {
    ProfileTileLayout tile{
        .physical_tile = t * 3, .file_offset = offset, .boundary_samples = random() % 2 == 0};
    const auto steps = random() % 40;
    for (std::uint32_t i = 0; i < steps; ++i) {
      tile.steps.push_back(
          {.local_index = i, .phase = i, .operation = "step-" + std::to_string(i)});
    }
    // A tile with boundary samples takes 4 bytes per step plus one, otherwise 8 per step, then 0–7
    // spare bytes. For 5 steps this gives 24 or 40 bytes before padding.
    offset += (tile.boundary_samples ? 4 * (steps + 1) : 8 * steps) + random() % 8;
    layout.tiles.push_back(std::move(tile));
  }
  output.resize(16 + offset);
  for (auto& byte : output) byte = static_cast<std::uint8_t>(random());
  return layout;
}

TEST(ParallelProfiles, DecodingMatchesOneThreadAndFailsTheSame) {
  std::vector<std::uint8_t> output;
  // The decoded values are arbitrary; only agreement across thread counts is checked.
  auto layout = decode_layout(200, output);
  const auto one = layout.decode(output, 1'000, 1);
  ASSERT_TRUE(one.has_value()) << one.error().message();
  for (const unsigned threads : MORE_THREADS) {
    EXPECT_EQ(layout.decode(output, 1'000, threads), one) << threads << " threads";
  }

  // A range past the end on tile 50 comes before an overflowing size on tile 150.
  layout.tiles[150].file_offset = UINT64_MAX - 2;
  layout.tiles[50].file_offset = output.size();
  layout.tiles[50].boundary_samples = true;
  for (const unsigned threads : {1U, 2U, 7U}) {
    EXPECT_EQ(layout.decode(output, 1'000, threads),
              Result<quarn_package::ProfileReport>(fail("profile tile range exceeds host result")))
        << threads << " threads";
  }
}

// Every tile of the device, with allocations of the three kinds, staging transfers, producing and
// reading commands and overlapping binding slices on random tiles.
ExecutableGraph memory_graph() {
  // Uses every tile of the device so the work is large enough to be split among threads.
  constexpr std::uint16_t TILES = quarn::device::VX40_TILE_COUNT;
  std::mt19937_64 random(5);
  const auto below = [&](std::uint64_t bound) { return random() % bound; };
  ExecutableGraph graph{.schedule = {.tile_count = TILES}};
  auto& schedule = graph.schedule;
  for (std::uint16_t t = 0; t < TILES; ++t) {
    for (int a = 0; a < 6; ++a) {
      // Per tile: one staging allocation for phase 1, one alias of tensor 2, and four home
      // allocations.
      const auto kind = a == 0   ? AllocationKind{AllocationKind::ExchangeStaging{.phase = 1}}
                        : a == 1 ? AllocationKind{AllocationKind::HomeAlias{.source = TensorId{2}}}
                                 : AllocationKind{AllocationKind::Home{}};
      // Addresses on a 0x100 grid above 0x4C000 with sizes up to 0x2FF, so allocations on a tile
      // often overlap. Lifetimes run from 0–2 to 3–5.
      schedule.allocations.push_back(
          Allocation{.tensor = TensorId{below(8)},
                     .tile = t,
                     .address = 0x4C000 + static_cast<std::uint32_t>(below(64)) * 0x100,
                     .size = static_cast<std::uint32_t>(below(0x300)),
                     .live_from = below(3),
                     .live_until = 3 + below(3),
                     .kind = kind});
    }
  }
  for (std::uint64_t p = 0; p < 4; ++p) {
    Phase::Compute compute;
    Phase::Exchange exchange;
    // Each command and its transfer share a random tile, giving staging buffers readers in the
    // next compute phase.
    for (int c = 0; c < 2000; ++c) {
      const auto tile = static_cast<std::uint16_t>(below(TILES));
      compute.commands.push_back(
          {.tile = tile,
           .output = TensorId{below(8)},
           .inputs = {TensorId{below(8)}},
           .specialization = {.operation = below(2) ? "gemm_f32" : "gelu"},
           .metadata = {{"output_block_column", "1"}, {"output_block_row", std::to_string(p)}}});
      exchange.transfers.push_back(
          {.destination_tile = tile,
           .tensor = TensorId{below(8)},
           .bytes = 64,
           .staging_address = 0x4C000 + static_cast<std::uint32_t>(below(64)) * 0x100});
    }
    schedule.phases.push_back({std::move(compute)});
    schedule.phases.push_back({std::move(exchange)});
  }
  // 300 bindings under 250 names, so 50 names occur twice; each binding has ten slices on random
  // tiles.
  for (int b = 0; b < 300; ++b) {
    quarn_package::Binding binding{.name = "binding_" + std::to_string(b % 250), .dtype = "f32"};
    for (int s = 0; s < 10; ++s) {
      binding.slices.push_back(
          {.tile =
               quarn_exchange::vx40_logical_to_physical(static_cast<std::uint16_t>(below(TILES))),
           .tile_address = 0x4C000 + static_cast<std::uint32_t>(below(64)) * 0x100,
           .size = below(0x400)});
    }
    (b % 2 == 0 ? graph.host_weights : graph.host_inputs).push_back(std::move(binding));
  }
  return graph;
}

TEST(ParallelProfiles, MemoryProfileMatchesOneThreadAndFailsTheSame) {
  auto graph = memory_graph();
  // One thread is the baseline the other counts must reproduce exactly.
  const auto one = allocator_memory_profile(graph, 1);
  ASSERT_TRUE(one.has_value()) << one.error().message();
  for (const unsigned threads : MORE_THREADS) {
    EXPECT_EQ(allocator_memory_profile(graph, threads), one) << threads << " threads";
  }

  // Three logical tiles past the device; the first of them, 1472, must be the error reported on
  // every thread count.
  graph.schedule.tile_count = quarn::device::VX40_TILE_COUNT + 3;
  for (const unsigned threads : {1U, 2U, 7U}) {
    EXPECT_EQ(allocator_memory_profile(graph, threads),
              Result<quarn_package::memory_profile::MemoryProfile>(
                  fail("logical tile 1472 is out of range")))
        << threads << " threads";
  }
}

}  // namespace
}  // namespace quarn_runtime
