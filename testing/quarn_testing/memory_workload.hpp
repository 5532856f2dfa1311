#pragma once

// Full-chip inputs for the tile-memory benchmarks, shared with the tests that compare the planners
// with their references on smaller sizes. Every input is built from a fixed seed.

#include <cstdint>
#include <random>
#include <vector>

#include "quarn/compiler/schedule.hpp"
#include "quarn/exchange.hpp"
#include "quarn/range.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"
#include "quarn/workloads/phases.hpp"

namespace quarn_testing {

struct RelocationWorkload {
  quarn_runtime::ExecutableGraph graph;
  quarn_exchange::Topology topology;
  std::vector<quarn_runtime::ExecutableReservation> reservations;
};

// 256 allocations per tile, valid as given: 26 transient homes inside the executable elements
// [0x5c000, 0x68000) (the relocation candidates), 100 allocations above them in low memory and
// 100 in high memory (homes transient and resident, and staging buffers), and 30 aliases of
// candidates and of other homes. Each tile has two initial buffers and two binding slices.
inline RelocationWorkload relocation_workload(std::uint16_t tiles, std::uint32_t seed = 7) {
  using quarn_compiler::Allocation;
  using quarn_compiler::AllocationKind;
  std::mt19937 engine(seed);
  auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(engine);
  };
  RelocationWorkload workload;
  workload.topology.logical_to_physical = quarn_workloads::logical_tiles(tiles);
  workload.reservations.assign(
      tiles, {quarn::AddressRange{0x5C000, 0x64000}, quarn::AddressRange{0x64000, 0x68000}});
  auto& schedule = workload.graph.schedule;
  schedule.tile_count = tiles;
  schedule.allocations.reserve(std::size_t{tiles} * 256);
  quarn_package::Binding inputs{.name = "input", .dtype = "f32", .shape = {tiles}};
  quarn_package::Binding weights{.name = "weight", .dtype = "f32", .shape = {tiles}};
  std::uint64_t tensor = 0;
  for (std::uint16_t tile = 0; tile < tiles; ++tile) {
    const std::size_t first = schedule.allocations.size();
    auto place = [&](std::uint32_t& cursor, std::uint32_t size, bool resident, bool staging) {
      const std::uint64_t from = draw(0, 32);
      const std::uint64_t until = resident ? quarn_compiler::LIVE_TO_END : from + draw(1, 16);
      AllocationKind kind{AllocationKind::Home{}};
      if (staging) kind = {AllocationKind::ExchangeStaging{.phase = from}};
      schedule.allocations.push_back(Allocation{.tensor = quarn_compiler::TensorId{tensor++},
                                                .tile = tile,
                                                .address = cursor,
                                                .size = size,
                                                .live_from = from,
                                                .live_until = until,
                                                .kind = kind});
      cursor += size;
    };
    std::uint32_t reserved = 0x5C000;
    for (int i = 0; i < 26; ++i) place(reserved, draw(8, 32) * 0x20, false, false);
    std::uint32_t low = 0x68000;
    for (int i = 0; i < 100; ++i) place(low, draw(8, 24) * 0x20, i % 3 == 0, i % 10 == 9);
    std::uint32_t high = 0x88000;
    for (int i = 0; i < 100; ++i) place(high, draw(8, 32) * 0x20, i % 3 == 0, i % 10 == 9);
    for (int i = 0; i < 30; ++i) {
      // Half alias candidates, half other homes (never the staging buffers at every tenth place).
      const std::size_t source = first + (i < 15 ? std::size_t(i) : 26 + std::size_t(i - 15) * 10);
      const Allocation home = schedule.allocations[source];
      schedule.allocations.push_back(
          Allocation{.tensor = quarn_compiler::TensorId{tensor++},
                     .tile = tile,
                     .address = home.address + 0x20,
                     .size = 0x20,
                     .live_from = home.live_from,
                     .live_until = home.live_until,
                     .kind = {AllocationKind::HomeAlias{.source = home.tensor}}});
    }
    workload.graph.initial_buffers.push_back(
        {.tile = tile, .address = schedule.allocations[first].address + 4, .words = {1, 2}});
    workload.graph.initial_buffers.push_back(
        {.tile = tile, .address = schedule.allocations[first + 30].address, .words = {3}});
    inputs.slices.push_back({.tile = tile,
                             .tile_address = schedule.allocations[first + 5].address + 8,
                             .file_offset = 4u * tile,
                             .size = 4});
    weights.slices.push_back({.tile = tile,
                              .tile_address = schedule.allocations[first + 126].address,
                              .file_offset = 4u * tile,
                              .size = 4});
  }
  workload.graph.host_inputs.push_back(std::move(inputs));
  workload.graph.host_weights.push_back(std::move(weights));
  return workload;
}

// `count` tiny transient homes (4 to 32 bytes) spread evenly over two tiles, all inside the
// executables' elements [0x5c000, 0x68000), so that every one of them moves. On each tile 8 of
// them start at every phase and live 1 to 4 phases, at 32-byte slots taken round the elements in
// turn, so that the allocations live at one time never overlap and the graph is valid as given.
inline RelocationWorkload many_small_relocation_workload(std::uint32_t count,
                                                         std::uint32_t seed = 5) {
  constexpr std::uint16_t TILES = 2;
  constexpr std::uint32_t PER_PHASE = 8;
  constexpr std::uint32_t FIRST = 0x5C000;
  constexpr std::uint32_t SLOTS = (0x68000 - FIRST) / 0x20;
  std::mt19937 engine(seed);
  auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(engine);
  };
  RelocationWorkload workload;
  workload.topology.logical_to_physical = quarn_workloads::logical_tiles(TILES);
  workload.reservations.assign(TILES, {quarn::AddressRange{FIRST, 0x68000}});
  auto& schedule = workload.graph.schedule;
  schedule.tile_count = TILES;
  schedule.allocations.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t on_tile = i / TILES;
    const std::uint64_t from = on_tile / PER_PHASE;
    schedule.allocations.push_back(
        quarn_compiler::Allocation{.tensor = quarn_compiler::TensorId{i},
                                   .tile = static_cast<std::uint16_t>(i % TILES),
                                   .address = FIRST + (on_tile % SLOTS) * 0x20,
                                   .size = draw(1, 8) * 4,
                                   .live_from = from,
                                   .live_until = from + draw(1, 4),
                                   .kind = {quarn_compiler::AllocationKind::Home{}}});
  }
  return workload;
}

// `workload` (one of `many_small_relocation_workload`) with an alias inside every tenth home and,
// for each alias, an initial buffer and a binding slice at a random address among the slots. Old
// ranges there reuse each slot at many phases, so that many records hold each of these addresses.
inline void add_aliases_and_literals(RelocationWorkload& workload, std::uint32_t seed = 9) {
  std::mt19937 engine(seed);
  auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(engine);
  };
  auto& allocations = workload.graph.schedule.allocations;
  const auto homes = allocations.size();
  for (std::size_t i = 0; i < homes; i += 10) {
    auto alias = allocations[i];
    alias.tensor = quarn_compiler::TensorId{homes + i};
    alias.address += alias.size / 2;
    alias.size -= alias.size / 2;
    alias.kind = {quarn_compiler::AllocationKind::HomeAlias{.source = allocations[i].tensor}};
    allocations.push_back(alias);
    const auto tile = static_cast<std::uint16_t>(draw(0, 1));
    workload.graph.initial_buffers.push_back(
        {.tile = tile, .address = draw(0x5C000, 0x68000 - 1), .words = {1}});
    workload.graph.host_inputs.push_back(
        quarn_package::Binding{.name = "input",
                               .slices = {{.tile = workload.topology.logical_to_physical[tile],
                                           .tile_address = draw(0x5C000, 0x68000 - 1),
                                           .size = 4}}});
  }
}

struct DataWorkload {
  std::vector<quarn::AddressRange> allocation_ranges;
  std::vector<quarn::AddressRange> objects;
};

// Reservations that leave exactly `gaps` free gaps of 0x100 to 0x200 bytes above a runtime image
// ending at 0x58000 (with the interleaved region allowed), and `objects` objects of 4 to 36 bytes.
inline DataWorkload data_workload(std::size_t gaps, std::size_t objects, std::uint32_t seed = 11) {
  std::mt19937 engine(seed);
  auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(engine);
  };
  DataWorkload workload;
  workload.allocation_ranges.push_back({0x4C000, 0x50000});
  std::uint32_t cursor = 0x58000;
  for (std::size_t i = 0; i < gaps; ++i) {
    cursor += draw(0x20, 0x40) * 8;
    const std::uint32_t separator = draw(4, 12) * 8;
    workload.allocation_ranges.push_back({cursor, cursor + separator});
    cursor += separator;
  }
  workload.allocation_ranges.back().end = 0xE8000;
  for (std::size_t i = 0; i < objects; ++i) {
    const auto start = static_cast<std::uint32_t>(i * 0x40);
    workload.objects.push_back({start, start + draw(4, 36)});
  }
  return workload;
}

}  // namespace quarn_testing
