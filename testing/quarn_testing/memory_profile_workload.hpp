/*
 * Lays out allocations tile by tile in even slots of [BASE, BASE + SIZE), then adds compute and
 * exchange phase pairs, then bindings. Tensor ids are handed out in sequence, so the allocations
 * of tile t take ids t * per_tile onwards. The commands and exchanges refer back to these ids and
 * slot addresses. Phases are pushed as compute then exchange, so pair p sits at phases 2p and 2p +
 * 1. The random engine has a fixed seed and is used only by the bindings.
 */
#pragma once

// A full-chip graph for the allocator memory profile and its pictures: 1,472 tiles, each with
// `per_tile` allocations (homes, aliases of the allocation before, exchange staging), a producing
// command and a staging transfer per tile in each of `phase_pairs` compute/exchange phase pairs,
// and `slices` binding slices at random tiles and addresses (fixed seed).

#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "quarn/device.hpp"
#include "quarn/exchange.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/workloads/phases.hpp"

namespace quarn_testing {

inline quarn_runtime::ExecutableGraph memory_profile_graph(std::uint32_t per_tile,
                                                           std::uint32_t slices,
                                                           std::uint32_t phase_pairs) {
  using quarn_compiler::AllocationKind;
  using quarn_compiler::Phase;
  using quarn_compiler::TensorId;
  constexpr std::uint16_t TILES = quarn::device::VX40_TILE_COUNT;
  constexpr std::uint32_t BASE = 0x4C000;
  constexpr std::uint32_t SIZE = 0x9C000;
  std::mt19937_64 random(42);
  quarn_runtime::ExecutableGraph graph{.schedule = {.tile_count = TILES}};
  auto& schedule = graph.schedule;
  // Each slot is `stride` bytes and each allocation leaves 0x20 bytes free at its end. For
  // example, with per_tile 4 the stride is 0x27000 and each size is 0x26FE0, all within BASE +
  // SIZE.
  const std::uint32_t stride = SIZE / per_tile;
  std::uint64_t tensor = 0;
  for (std::uint16_t t = 0; t < TILES; ++t) {
    for (std::uint32_t a = 0; a < per_tile; ++a) {
      // Indices 0, 8, 16 and so on are staging for phase 2 * (a % phase_pairs) + 1, the exchange
      // of that pair. Indices 1, 9 and so on alias the tensor made just before them on the same
      // tile.
      const auto kind =
          a % 8 == 0
              ? AllocationKind{AllocationKind::ExchangeStaging{.phase = 2 * (a % phase_pairs) + 1}}
          : a % 8 == 1 ? AllocationKind{AllocationKind::HomeAlias{.source = TensorId{tensor - 1}}}
                       : AllocationKind{AllocationKind::Home{}};
      // Each allocation lives 3 phases from a % 5; for example, a = 7 lives over [2, 5).
      schedule.allocations.push_back({.tensor = TensorId{tensor++},
                                      .tile = t,
                                      .address = BASE + a * stride,
                                      .size = stride - 0x20,
                                      .live_from = a % 5,
                                      .live_until = a % 5 + 3,
                                      .kind = kind});
    }
  }
  for (std::uint32_t p = 0; p < phase_pairs; ++p) {
    Phase::Compute compute;
    for (std::uint16_t t = 0; t < TILES; ++t) {
      compute.commands.push_back(
          {.tile = t,
           .output = TensorId{std::uint64_t{t} * per_tile + 2 + p},
           .specialization = {.operation = "gemm_f32"},
           .metadata = {{"output_block_column", "1"}, {"output_block_row", "2"}}});
    }
    schedule.phases.push_back({std::move(compute)});
    // Pair p rings tensor p one tile onward with 256 bytes, staged at the slot address of
    // allocation p % per_tile.
    schedule.phases.push_back({quarn_workloads::ring_exchange(TILES, TensorId{p}, 1, 256,
                                                              BASE + (p % per_tile) * stride)});
  }
  // Slices come in bindings of ten, and any remainder is dropped; for example, 25 slices give 2
  // bindings and 20 slices.
  const std::uint32_t bindings = slices / 10;
  for (std::uint32_t b = 0; b < bindings; ++b) {
    quarn_package::Binding binding{.name = "binding_" + std::to_string(b), .dtype = "f32"};
    for (std::uint32_t s = 0; s < 10; ++s) {
      binding.slices.push_back(
          {.tile = static_cast<std::uint32_t>(random() % TILES),
           .tile_address = BASE + static_cast<std::uint32_t>(random() % (SIZE / 0x100)) * 0x100,
           .file_offset = s * 0x1000ULL,
           .size = 0x100 + random() % 0x2000});
    }
    (b % 2 == 0 ? graph.host_weights : graph.host_inputs).push_back(std::move(binding));
  }
  return graph;
}

}  // namespace quarn_testing
