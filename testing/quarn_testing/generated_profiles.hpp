/*
 * Draws the whole schedule first from one seeded 64-bit engine, then lowers it tile by tile in
 * tile order, taking further draws for addresses, extra idle steps and exchange rows. The same
 * seed and sizes therefore always give the same inputs. The number of epochs drawn for each
 * exchange phase is kept between the two passes, so every tile runs the same epochs for that
 * phase. The regions generator uses its own engine and does not depend on the schedule.
 */
#pragma once

// Random schedules with the lowered program of every tile, for the tests that compare the ways of
// building profile steps: phases are compute (commands on random tiles, so some tiles idle and
// some run several commands) or exchange (random transfers, one to three epochs, rows active or
// not). Commands carry inputs with addresses, arguments, labels and metadata whose names the
// synchronization steps keep or drop.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quarn/compiler/lowered.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/exchange.hpp"
#include "quarn/range.hpp"
#include "quarn/runtime/profile/semantic_regions.hpp"
#include "quarn_testing/lowered_steps.hpp"

namespace quarn_testing {

// `programs[t]` is the lowered program of tile t, with one entry for each tile of
// `schedule.tile_count`.
struct GeneratedProfileInputs {
  quarn_compiler::Schedule schedule;
  std::vector<quarn_compiler::LoweredTileProgram> programs;
};

inline GeneratedProfileInputs generated_profile_inputs(std::uint64_t seed, std::uint16_t tiles,
                                                       std::size_t phases) {
  using namespace quarn_compiler;
  std::mt19937_64 random(seed);
  // The draw is reduced by modulo, so `below(n)` gives a value from 0 to n - 1.
  const auto below = [&](std::uint64_t bound) { return random() % bound; };
  const auto tile = [&] { return static_cast<std::uint16_t>(below(tiles)); };
  GeneratedProfileInputs generated{.schedule = {.tile_count = tiles},
                                   .programs = std::vector<LoweredTileProgram>(tiles)};
  auto& schedule = generated.schedule;
  // This stays 0 for compute phases; each exchange phase gets 1 to 3 epochs.
  std::vector<std::uint64_t> epochs(phases);
  const char* names[] = {"layer", "layer_part", "kernel", "role", "note", "active"};
  for (std::size_t p = 0; p < phases; ++p) {
    // Draws 0 to 4, so a phase is compute with odds of 3 in 5 and exchange otherwise.
    if (below(5) < 3) {
      Phase::Compute compute{.op = OpId{p}};
      // Draws 0 to 2 * tiles - 1 commands, so a compute phase may have no commands at all.
      for (std::uint64_t c = below(2U * tiles); c > 0; --c) {
        KernelCommand command{.tile = tile(),
                              .output = TensorId{below(40)},
                              .inputs = {TensorId{below(40)}, TensorId{below(40)}},
                              .arguments = {static_cast<std::uint32_t>(below(100))},
                              .specialization = {.operation = below(2) ? "gemm_f32" : "gelu",
                                                 .shape = {below(4) + 1, 64},
                                                 .worker_count = 6,
                                                 .role = below(3) == 0 ? "" : "role",
                                                 .alignment = 32}};
        command.metadata["layer"] = std::to_string(below(2));
        // The key can be "layer" itself, which overwrites the layer drawn just before. The value
        // is either "0x" followed by one digit, or "007".
        command.metadata[names[below(6)]] = below(2) ? "0x" + std::to_string(below(9)) : "007";
        // `c` counts down, so the labels within a phase run from the command count down to c1.
        if (below(2)) command.metadata["label"] = "c" + std::to_string(c);
        compute.commands.push_back(std::move(command));
      }
      schedule.phases.push_back({std::move(compute)});
    } else {
      Phase::Exchange exchange;
      // Draws 0 to 5 transfers, with tensor ids counting down. The source and destination are
      // drawn separately and may be the same tile.
      for (std::uint64_t t = below(6); t > 0; --t) {
        exchange.transfers.push_back({.source_tile = tile(),
                                      .destination_tile = tile(),
                                      .tensor = TensorId{t},
                                      .bytes = static_cast<std::uint32_t>(below(4096))});
      }
      schedule.phases.push_back({std::move(exchange)});
      epochs[p] = 1 + below(3);
    }
  }
  for (std::uint16_t t = 0; t < tiles; ++t) {
    auto& program = generated.programs[t];
    program.tile = t;
    for (std::size_t p = 0; p < phases; ++p) {
      // Each command on this tile becomes one compute step, in schedule order, with a fresh output
      // address at 0x80000 plus a multiple of 0x40 below 0x1000. The second input address is
      // either 0 or 0x9a0c0.
      if (const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[p].value)) {
        bool any = false;
        for (const auto& command : compute->commands) {
          if (command.tile != t) continue;
          any = true;
          program.steps.push_back({LoweredTileStep::Compute{LoweredComputeCommand{
              .op = compute->op,
              .phase = p,
              .output = command.output,
              .inputs = command.inputs,
              .output_address = static_cast<std::uint32_t>(0x80000 + 0x40 * below(64)),
              .input_addresses = {0x50000, static_cast<std::uint32_t>(below(2) ? 0 : 0x9a0c0)},
              .arguments = command.arguments,
              .specialization = command.specialization,
              .metadata = command.metadata}}});
        }
        // Tiles with no command always idle. Busy tiles also get an idle step one time in four, so
        // a phase can hold compute and idle steps for the same tile.
        if (!any || below(4) == 0) program.steps.push_back(idle_step(p));
      } else {
        for (std::uint64_t e = 0; e < epochs[p]; ++e) {
          // The row is either one `sans(0)` word, the same word as `activity_word(false)`, or
          // empty.
          program.steps.push_back(
              exchange_step(p, e,
                            below(2) ? std::vector<std::uint32_t>{quarn_exchange::sans(0)}
                                     : std::vector<std::uint32_t>{}));
        }
      }
    }
  }
  return generated;
}

// Semantic regions covering phases [0, `phases`) in runs of one to five phases.
inline std::vector<quarn_runtime::StaticProfileRegion> generated_regions(std::uint64_t seed,
                                                                         std::uint64_t phases) {
  std::mt19937_64 random(seed);
  std::vector<quarn_runtime::StaticProfileRegion> regions;
  for (std::uint64_t start = 0; start < phases;) {
    // Each run takes 1 to 5 phases, cut at `phases`. For example, with 7 phases and runs drawn as
    // 3 and 5, the regions are [0, 3) and [3, 7). With 0 phases, the result is empty.
    const std::uint64_t end = std::min(phases, start + 1 + random() % 5);
    // Region names count up from 0 in the order the regions are made.
    regions.push_back({.name = "region " + std::to_string(regions.size()),
                       .phases = quarn::PhaseRange{start, end}});
    start = end;
  }
  return regions;
}

}  // namespace quarn_testing
