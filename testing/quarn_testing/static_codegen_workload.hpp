#pragma once

// Synthetic tile programs shaped like encoder layers, for timing the template planners and for
// comparing them with their references.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn/compiler/lowered.hpp"
#include "quarn/exchange.hpp"
#include "quarn/runtime/static_codegen/template_plan.hpp"
#include "quarn/workloads/phases.hpp"
#include "quarn_testing/lowered_steps.hpp"

namespace quarn_testing {

struct TemplateWorkload {
  quarn_compiler::LoweredTileProgram program;
  std::vector<std::uint32_t> plan_addresses;
  std::vector<std::vector<std::uint32_t>> plan_rows;
  std::vector<std::optional<quarn_runtime::static_codegen::StaticPlanPatch>> plan_patches;
  std::vector<quarn_runtime::StaticTemplateRegion> regions;
};

// `layers` instances of one region, each alternating `exchange_phases` exchange phases of
// `epochs` epochs with compute phases of `calls` calls. Addresses differ per layer mostly by a
// fixed stride (offset reuse), every eighth call's weight address at random (its own record
// column); every tenth call switches kernel on odd layers, and odd layers skip the last call of a
// phase.
inline TemplateWorkload encoder_template_workload(std::size_t layers,
                                                  std::size_t exchange_phases = 20,
                                                  std::size_t epochs = 20, std::size_t calls = 80) {
  TemplateWorkload work;
  work.program.tile = 7;
  const std::uint64_t phases_per_layer = 2 * exchange_phases;
  work.regions.push_back(quarn_workloads::encoder_layer_region(0, phases_per_layer, layers));
  for (std::uint64_t layer = 0; layer < layers; ++layer) {
    const std::uint64_t base = layer * phases_per_layer;
    const auto l = static_cast<std::uint32_t>(layer);
    for (std::uint64_t k = 0; k < exchange_phases; ++k) {
      for (std::uint64_t e = 0; e < epochs; ++e) {
        const auto g = static_cast<std::uint32_t>(k * epochs + e);
        const auto per_layer = static_cast<std::uint32_t>(exchange_phases * epochs);
        const std::uint32_t plan = 0x60000 + (l * per_layer + g) * 0x40;
        work.program.steps.push_back(
            exchange_step(base + 2 * k, e, {activity_word((l + g) % 5 != 0), 0x1234, 0x5678}));
        work.plan_addresses.push_back(plan);
        work.plan_rows.push_back({0x40C00001, g, l * 4 + g, 0x1000 + g, 7, 8, 9, 10, 11});
        if (g % 4 == 0) {
          work.plan_patches.push_back(quarn_runtime::static_codegen::StaticPlanPatch{
              .word_address = plan + 8, .word_offset = 2, .instruction = 0x78000000 + l});
        } else {
          work.plan_patches.push_back(std::nullopt);
        }
      }
      for (std::uint64_t c = 0; c < calls; ++c) {
        if (c + 1 == calls && layer % 2 == 1) continue;
        const auto cc = static_cast<std::uint32_t>(c);
        const std::uint32_t hash =
            (l * 2654435761U) ^ (static_cast<std::uint32_t>(k) * 40503U) ^ (cc * 2246822519U);
        const std::uint32_t weight =
            c % 8 == 0 ? 0x100000 + (hash % 0x40000) * 4 : 0x90000 + l * 0x2000 + cc * 0x10;
        std::string operation = c % 10 == 0 && layer % 2 == 1 ? "add_f16" : "gemm_f16_accumulate";
        // Outputs in high memory are uniform but too large for an immediate: shared words.
        const std::uint32_t output = (c % 4 == 1 ? 0x200000 : 0x80000) + cc * 0x100;
        work.program.steps.push_back(
            compute_step(base + 2 * k + 1, weight,
                         c % 3 == 0 ? std::vector<std::uint32_t>{64} : std::vector<std::uint32_t>{},
                         std::move(operation), output, {{"label", "layer"}}));
      }
    }
  }
  return work;
}

struct RunWorkload {
  quarn_compiler::LoweredTileProgram program;
  std::vector<std::uint32_t> plan_addresses;
};

// About `steps` steps of exchange/compute pairs in chains of one to eight repeats of a call,
// with argument-taking calls, idle exchanges and idle compute steps mixed in.
inline RunWorkload exchange_compute_workload(std::size_t steps) {
  RunWorkload work;
  work.program.tile = 7;
  std::uint64_t phase = 0;
  std::uint32_t chain = 0;
  while (work.program.steps.size() < steps) {
    const std::uint32_t repeats = 1 + (chain * 7) % 8;
    const std::uint32_t weight = 0x54000 + (chain % 13) * 0x400;
    std::vector<std::uint32_t> arguments;
    if (chain % 5 == 0) arguments.push_back(64);
    for (std::uint32_t r = 0; r < repeats; ++r) {
      work.program.steps.push_back(
          exchange_step(phase, 0, {activity_word((phase + r) % 3 != 0), 0x1234, 0x5678}));
      work.plan_addresses.push_back(0x60000 + static_cast<std::uint32_t>(phase % 0x1000) * 0x20);
      work.program.steps.push_back(compute_step(phase + 1, weight, arguments, "gemm_f16_accumulate",
                                                0x80000, {{"label", "layer"}}));
      phase += 2;
    }
    if (chain % 7 == 0) {
      work.program.steps.push_back(idle_step(phase));
      ++phase;
    }
    ++chain;
  }
  return work;
}

}  // namespace quarn_testing
