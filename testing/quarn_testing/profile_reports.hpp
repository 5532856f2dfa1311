#pragma once

// Decoded profiles for the tests of the profile summary and diff: tiles written sample by sample
// as (phase, kind, kernel, region, cycles), a small report whose figures the tests and the
// documented example work out by hand, random reports for comparisons with the reference, and the
// whole-chip profile the benchmark summarises.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quarn/device.hpp"
#include "quarn/exchange.hpp"
#include "quarn/package.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/runtime/profile/profile_summary.hpp"
#include "quarn/runtime/profile/semantic_regions.hpp"
#include "quarn/workloads/profile_layout.hpp"

namespace quarn_testing {

// One sample: its step's phase, kind, kernel and semantic region ("" for none), and its cycles
// counted from `start` (the end wraps past 2^32 as the device's counter does).
struct SampleSpec {
  std::uint32_t phase{};
  quarn_package::ProfileStepKind kind{};
  std::string kernel;
  std::string region;
  std::uint32_t cycles{};
  std::uint32_t start = 1000;
};

// A tile of `samples` in order, each step numbered by its position and named after its kernel.
inline quarn_package::TileProfile profiled_tile(std::uint32_t physical_tile,
                                                const std::vector<SampleSpec>& samples) {
  quarn_package::TileProfile tile{.physical_tile = physical_tile};
  for (std::uint32_t i = 0; i < samples.size(); ++i) {
    const SampleSpec& spec = samples[i];
    quarn_package::ProfileStep step{
        .local_index = i,
        .phase = spec.phase,
        .operation =
            spec.kernel.empty() ? std::string(quarn_package::debug_name(spec.kind)) : spec.kernel,
        .kind = spec.kind,
        .kernel = spec.kernel,
        .metadata = {{"active", "true"}}};
    if (!spec.region.empty()) {
      step.metadata.push_back({std::string(quarn_runtime::SEMANTIC_REGION_METADATA), spec.region});
    }
    tile.samples.push_back({.step = std::move(step),
                            .start_cycle = spec.start,
                            .end_cycle = static_cast<std::uint32_t>(spec.start + spec.cycles)});
  }
  return tile;
}

// Four tiles; the region "enc" spans phases 0 to 2 on all of them and "head" is phase 3. Its
// summary is worked out by hand in the summary's tests and is the documented example.
inline quarn_package::ProfileReport region_spanning_phases_report() {
  using enum quarn_package::ProfileStepKind;
  return {.clock_hz = 1'850'000'000,
          .tiles = {profiled_tile(0, {{0, Compute, "gemm", "enc", 4},
                                      {1, Exchange, "", "enc", 6},
                                      {3, Compute, "gemm", "head", 1}}),
                    profiled_tile(1, {{0, Compute, "gemm", "enc", 15},
                                      {2, Compute, "gemm", "enc", 25},
                                      {3, Compute, "gemm", "head", 2}}),
                    profiled_tile(2, {{2, Exchange, "", "enc", 30}}),
                    profiled_tile(3, {{0, Compute, "gemm", "enc", 5},
                                      {1, Compute, "gemm", "enc", 5},
                                      {2, Compute, "gemm", "enc", 10},
                                      {3, Compute, "gemm", "head", 8}})}};
}

// A report of `tiles` distinct random physical tiles with up to `samples` samples each: phases
// that never go back, every kind, a few kernels and regions (one of them named by a number), and
// counters anywhere, wrapping included.
inline quarn_package::ProfileReport random_profile_report(std::uint64_t seed, std::uint32_t tiles,
                                                          std::uint32_t samples) {
  using quarn_package::ProfileStepKind;
  std::mt19937_64 random(seed);
  const auto below = [&](std::uint64_t bound) {
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random);
  };
  std::vector<std::uint32_t> physical(quarn::device::VX40_TILE_COUNT);
  for (std::uint32_t i = 0; i < physical.size(); ++i) physical[i] = i;
  std::shuffle(physical.begin(), physical.end(), random);
  const char* const kernels[] = {"", "gemm", "softmax", "layer_norm"};
  const char* const regions[] = {"", "embedding", "encoder_layer_0", "7"};
  quarn_package::ProfileReport report{.clock_hz = 1'000'000'000};
  for (std::uint32_t t = 0; t < tiles; ++t) {
    std::vector<SampleSpec> specs;
    std::uint32_t phase = static_cast<std::uint32_t>(below(3));
    const auto count = static_cast<std::uint32_t>(below(samples + 1));
    for (std::uint32_t i = 0; i < count; ++i) {
      phase += static_cast<std::uint32_t>(below(4) == 0 ? below(3) : 0);
      // Small cycle counts make ties for the critical tile likely.
      const auto cycles =
          static_cast<std::uint32_t>(below(8) == 0 ? below(std::uint64_t{1} << 32) : below(6) * 10);
      specs.push_back({.phase = phase,
                       .kind = static_cast<ProfileStepKind>(below(4)),
                       .kernel = kernels[below(4)],
                       .region = regions[below(4)],
                       .cycles = cycles,
                       .start = static_cast<std::uint32_t>(below(std::uint64_t{1} << 32))});
    }
    report.tiles.push_back(profiled_tile(physical[t], specs));
  }
  return report;
}

// The whole-chip profile layout the summary benchmark decodes and summarises: `tiles` tiles of
// the device with `steps` steps each, three to a phase (a compute step of one of four kernels, or
// idle on every sixteenth tile, then an exchange and a synchronization), tagged with semantic
// regions of 20 phases; boundary samples on every other tile.
inline quarn_runtime::ProfileLayout tagged_profile_layout(std::uint16_t tiles,
                                                          std::uint32_t steps) {
  using quarn_package::ProfileStepKind;
  const char* const kernels[] = {"gemm_f16", "softmax", "layer_norm", "gelu"};
  const std::uint32_t phases = (steps + 2) / 3;
  std::vector<quarn_runtime::StaticProfileRegion> regions;
  for (std::uint32_t first = 0; first < phases; first += 20) {
    regions.push_back({.name = "encoder_layer_" + std::to_string(first / 20),
                       .phases = {first, std::uint64_t{first} + 20}});
  }
  quarn_runtime::ProfileLayout layout{.output_offset = 64};
  layout.tiles.reserve(tiles);
  for (std::uint16_t t = 0; t < tiles; ++t) {
    std::vector<quarn_package::ProfileStep> tile_steps;
    tile_steps.reserve(steps);
    for (std::uint32_t i = 0; i < steps; ++i) {
      const std::uint32_t phase = i / 3;
      quarn_package::ProfileStep step{.local_index = i, .phase = phase};
      if (i % 3 == 0) {
        step.kind = t % 16 == 15 ? ProfileStepKind::Idle : ProfileStepKind::Compute;
        step.kernel = step.kind == ProfileStepKind::Idle ? "" : kernels[phase % 4];
        step.operation = kernels[phase % 4];
        step.metadata = {{"active", "true"}, {"layer", std::to_string(phase / 20)}};
      } else {
        step.kind = i % 3 == 1 ? ProfileStepKind::Exchange : ProfileStepKind::Synchronization;
        step.operation = i % 3 == 1 ? "exchange" : "sync";
        step.metadata = {{"active", "true"}};
      }
      tile_steps.push_back(std::move(step));
    }
    static_cast<void>(quarn_runtime::annotate_semantic_regions(tile_steps, regions));
    quarn_workloads::append_packed_tile(layout, quarn_exchange::vx40_logical_to_physical(t),
                                        std::move(tile_steps), t % 2 == 0);
  }
  return layout;
}

}  // namespace quarn_testing
