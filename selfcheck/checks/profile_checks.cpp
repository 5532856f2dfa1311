// Checks of profiling: step builders, the profile driver, decoding, semantic regions and the
// allocator memory profile.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "checks.hpp"
#include "quarn/compiler/lowered.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/exchange.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/profile/compute_steps.hpp"
#include "quarn/runtime/profile/memory_profile.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/runtime/profile/profile_steps.hpp"
#include "quarn/runtime/profile/semantic_regions.hpp"

namespace quarn_selfcheck::tests {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::KernelCommand;
using quarn_compiler::LoweredComputeCommand;
using quarn_compiler::LoweredTileProgram;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::OpId;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::SpecializationKey;
using quarn_compiler::TensorId;
using quarn_package::Binding;
using quarn_package::ProfileMetadata;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;
using quarn_package::RegionSlice;
using quarn_runtime::ProfileBoundary;
using quarn_runtime::ProfileGranularity;

using Metadata = std::vector<ProfileMetadata>;

// The schedule has 1472 tiles and a single allocation on tile 0, which the host input "left"
// covers byte for byte at 0xA0000.
QUARN_SELFCHECK_DEFINE(allocator_profile_covers_every_tile_and_labels_bindings) {
  // This is the physical id of logical tile 0, so the binding's slice and the allocation name the
  // same tile.
  const auto physical = unwrap(quarn_exchange::Topology::vx40().physical(0));
  quarn_runtime::ExecutableGraph graph{
      .schedule =
          Schedule{
              .allocations = {Allocation{
                  .tensor = TensorId{3},
                  .tile = 0,
                  .address = 0xA0000,
                  .size = 0x1000,
                  .live_from = 0,
                  .live_until = std::numeric_limits<std::uint64_t>::max(),
                  .kind = AllocationKind{AllocationKind::Home{}},
              }},
              .tile_count = 1472,
          },
      .host_inputs = {Binding{
          .name = "left",
          .dtype = "f32",
          .shape = {1024},
          .slices = {RegionSlice{
              .tile = physical, .tile_address = 0xA0000, .file_offset = 0, .size = 0x1000}},
      }},
  };
  const auto profile = unwrap(quarn_runtime::allocator_memory_profile(graph));
  // The profile has one entry per tile of the schedule, including the 1471 tiles with nothing
  // allocated.
  expect_eq(profile.tiles.size(), std::size_t{1472});
  expect_eq(profile.tiles[0].regions.size(), std::size_t{1});
  // The region takes its name from the binding that covers it and is categorised "home", matching
  // the allocation's Home kind.
  expect_eq(profile.tiles[0].regions[0].name, std::string("left"));
  expect_eq(profile.tiles[0].regions[0].category, std::string("home"));
  for (std::size_t tile = 1; tile < profile.tiles.size(); ++tile) {
    // Every other tile must come back with an empty region list rather than be left out.
    QUARN_ASSERT(profile.tiles[tile].regions.empty());
  }
}

QUARN_SELFCHECK_DEFINE(boundary_profile_reuses_adjacent_timestamps) {
  std::vector<ProfileStep> steps;
  for (std::uint32_t i = 0; i < 2; ++i) {
    steps.push_back(ProfileStep{.local_index = i,
                                .phase = i,
                                .epoch = 0,
                                .operation = "step-" + std::to_string(i),
                                .kind = ProfileStepKind::Compute,
                                .kernel = "test_kernel"});
  }
  const quarn_runtime::ProfileLayout layout{
      .output_offset = 0,
      .tiles = {{.physical_tile = 7, .file_offset = 0, .steps = steps, .boundary_samples = true}},
  };
  // Three little-endian 32-bit timestamps, 11, 23 and 47, serve two steps: the middle one ends
  // step 0 and also starts step 1.
  const std::vector<std::uint8_t> output{11, 0, 0, 0, 23, 0, 0, 0, 47, 0, 0, 0};
  const auto report = unwrap(layout.decode(output, 1'500'000'000));
  const auto& samples = report.tiles.at(0).samples;
  expect_eq(samples.size(), std::size_t{2});
  expect_eq(samples[0].start_cycle, 11U);
  expect_eq(samples[0].end_cycle, 23U);
  expect_eq(samples[1].start_cycle, 23U);
  expect_eq(samples[1].end_cycle, 47U);
}

QUARN_SELFCHECK_DEFINE(compute_profile_preserves_kernel_semantics) {
  const LoweredComputeCommand command{
      .op = OpId{4},
      .phase = 7,
      .output = TensorId{11},
      .inputs = {TensorId{9}, TensorId{10}},
      .output_address = 0x80000,
      .input_addresses = {0x50000, 0x54000},
      .arguments = {64},
      .specialization = SpecializationKey{.operation = "gemm_f32_accumulate",
                                          .shape = {64, 64, 64},
                                          .worker_count = 6,
                                          .role = "inner-block-3",
                                          .alignment = 32},
      .metadata = {{"label", "GEMM block (2, 5) inner block 3"}, {"output_block_row", "2"}},
  };
  // The 8 passed here becomes the local index, while phase 7 comes from the command itself and
  // epoch is 0.
  const auto step = quarn_runtime::compute_profile_step(8, command);
  expect_eq(step.kernel, std::string("gemm_f32_accumulate"));
  // The operation name is the command's label entry, and the kernel is the specialization's
  // operation.
  expect_eq(step.operation, std::string("GEMM block (2, 5) inner block 3"));
  // Order is compared too. First come the specialization fields, with the shape joined by x. Then
  // the output tensor and its hex address, each input's tensor and address by index, and each
  // argument by index. Last comes the command's own metadata as given.
  expect_eq(step.metadata, Metadata{{"role", "inner-block-3"},
                                    {"shape", "64x64x64"},
                                    {"worker_count", "6"},
                                    {"alignment", "32"},
                                    {"output_tensor", "11"},
                                    {"output_address", "0x80000"},
                                    {"input_0_tensor", "9"},
                                    {"input_0_address", "0x50000"},
                                    {"input_1_tensor", "10"},
                                    {"input_1_address", "0x54000"},
                                    {"argument_0", "64"},
                                    {"label", "GEMM block (2, 5) inner block 3"},
                                    {"output_block_row", "2"}});
  expect_eq(step.local_index, 8U);
  expect_eq(step.phase, 7U);
  expect_eq(step.epoch, 0U);
  expect_eq(step.kind, ProfileStepKind::Compute);
}

QUARN_SELFCHECK_DEFINE(exchange_profile_separates_sync_exchange_and_idle_compute) {
  // Phase 0 is an exchange and phase 1 computes add_u32 on tile 1 only. Tile 0, the profiled
  // program, therefore has an exchange step followed by an idle step.
  const Schedule schedule{
      .phases = {Phase{Phase::Exchange{}},
                 Phase{Phase::Compute{
                     .op = OpId{2},
                     .commands = {KernelCommand{
                         .tile = 1,
                         .output = TensorId{3},
                         .inputs = {TensorId{1}, TensorId{2}},
                         .specialization = SpecializationKey{.operation = "add_u32",
                                                             .shape = {64},
                                                             .worker_count = 6,
                                                             .role = "elementwise",
                                                             .alignment = 8},
                     }},
                 }}},
      .tile_count = 2,
  };
  const LoweredTileProgram program{
      .tile = 0,
      .steps = {LoweredTileStep{LoweredTileStep::Exchange{
                    .phase = 0, .epoch = 0, .row = quarn_compiler::make_row({0x40C00000})}},
                LoweredTileStep{LoweredTileStep::IdleCompute{.op = OpId{2}, .phase = 1}}},
  };
  const auto [steps, boundaries] =
      quarn_runtime::profile_steps(schedule, program, ProfileGranularity::Phase);
  std::vector<ProfileStepKind> kinds;
  for (const auto& step : steps) kinds.push_back(step.kind);
  expect_eq(kinds, std::vector{ProfileStepKind::Synchronization, ProfileStepKind::Exchange,
                               ProfileStepKind::Idle});
  // Boundaries stay one per program step: the exchange step is sampled after its sync and after
  // the step, the idle step only after the step.
  expect_eq(boundaries, std::vector<ProfileBoundary>{{.after_sync = true, .after_step = true},
                                                     {.after_sync = false, .after_step = true}});
  // Sync and exchange steps are named after the kernel and role of the compute phase that follows,
  // here add_u32 (elementwise).
  expect_eq(steps[0].operation, std::string("sync before exchange for add_u32 (elementwise)"));
  expect_eq(
      steps[0].metadata,
      Metadata{{"active", "false"}, {"next_kernel", "add_u32"}, {"next_role", "elementwise"}});
  expect_eq(steps[1].operation, std::string("exchange for add_u32 (elementwise)"));
  // Send and receive counts and bytes are all expected to be zero for this row.
  expect_eq(steps[1].metadata, Metadata{{"active", "false"},
                                        {"send_count", "0"},
                                        {"receive_count", "0"},
                                        {"send_bytes", "0"},
                                        {"receive_bytes", "0"},
                                        {"next_kernel", "add_u32"},
                                        {"next_role", "elementwise"}});
  // The idle step names the kernel scheduled on the other tile and adds its shape, 64.
  expect_eq(steps[2].operation, std::string("idle during add_u32 (elementwise)"));
  expect_eq(steps[2].metadata, Metadata{{"active", "false"},
                                        {"scheduled_kernel", "add_u32"},
                                        {"scheduled_role", "elementwise"},
                                        {"scheduled_shape", "64"}});
  // Local indices run 0, 1, 2 across all three steps, including the added sync step.
  for (std::uint32_t i = 0; i < steps.size(); ++i) expect_eq(steps[i].local_index, i);
}

QUARN_SELFCHECK_DEFINE(fine_profile_steps_include_their_semantic_region) {
  std::vector<ProfileStep> steps;
  for (const std::uint32_t phase : {0U, 2U, 5U}) {
    steps.push_back(ProfileStep{.local_index = phase,
                                .phase = phase,
                                .epoch = 0,
                                .operation = "phase-" + std::to_string(phase),
                                .kind = ProfileStepKind::Compute,
                                .kernel = "test"});
  }
  // Region phases act as half-open ranges: phase 2 is the end of embedding's {0, 2} and the start
  // of encoder's {2, 6}, and it is tagged encoder.
  const std::vector<quarn_runtime::StaticProfileRegion> regions{
      {.name = "embedding", .phases = {0, 2}},
      {.name = "encoder", .phases = {2, 6}},
  };
  unwrap(quarn_runtime::annotate_semantic_regions(steps, regions));
  std::vector<std::string> tags;
  for (const auto& step : steps) {
    for (const auto& entry : step.metadata) {
      if (entry.name == "semantic_region") tags.push_back(entry.value);
    }
  }
  // Three tags come back in step order: phase 0 is embedding, and phases 2 and 5 are encoder.
  expect_eq(tags, std::vector<std::string>{"embedding", "encoder", "encoder"});
}

QUARN_SELFCHECK_DEFINE(host_phase_count_defers_the_last_rendezvous) {
  expect_eq(unwrap(quarn_runtime::host_transfer_phase_count(0)), 0U);
  for (std::uint32_t transfers = 1; transfers < 1024; ++transfers) {
    const auto phases = unwrap(quarn_runtime::host_transfer_phase_count(transfers));
    // For one or more transfers the count must be 2n - 1, odd with (phases + 1) / 2 == n, so 3
    // transfers take 5 phases.
    QUARN_ASSERT(phases % 2 == 1);
    expect_eq((phases + 1) / 2, transfers);
  }
}

QUARN_SELFCHECK_DEFINE(phase_profile_groups_commands_and_keeps_compact_semantics) {
  // Builds commands on tile 7 that are identical except for their label.
  const auto command = [](std::string label) {
    return KernelCommand{
        .tile = 7,
        .output = TensorId{3},
        .inputs = {TensorId{1}, TensorId{2}},
        .arguments = {64},
        .specialization = SpecializationKey{.operation = "gelu_c16_to_a8",
                                            .shape = {64, 64},
                                            .worker_count = 6,
                                            .role = "activation",
                                            .alignment = 32},
        .metadata = {{"label", std::move(label)}, {"layer", "3"}},
    };
  };
  const Schedule schedule{
      .phases = {Phase{Phase::Compute{
          .op = OpId{9}, .commands = {command("layer 3 GeLU"), command("second command")}}}},
      .tile_count = 8,
  };
  // Both commands share the phase, and the compact step takes its operation name from the first
  // command's label.
  const auto step = quarn_runtime::phase_compute_profile_step(schedule, 7, 0, 0);
  expect_eq(step.operation, std::string("layer 3 GeLU"));
  expect_eq(step.kernel, std::string("gelu_c16_to_a8"));
  // Compact metadata keeps the specialization fields and the command count, 2, then adds the layer
  // entry but not the label. No tensor, address or argument entries appear, unlike in
  // compute_profile_step.
  expect_eq(step.metadata, Metadata{{"role", "activation"},
                                    {"shape", "64x64"},
                                    {"worker_count", "6"},
                                    {"active_commands", "2"},
                                    {"layer", "3"}});
}

}  // namespace quarn_selfcheck::tests
