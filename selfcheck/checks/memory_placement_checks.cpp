// Checks of tile-memory placement: executable elements, static data and transient relocation.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "checks.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/exchange.hpp"
#include "quarn/package.hpp"
#include "quarn/range.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/placement/executable_placement.hpp"
#include "quarn/runtime/placement/gap_packing.hpp"
#include "quarn/runtime/placement/static_data_placement.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"

namespace quarn_selfcheck::tests {

using quarn::AddressRange;
using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::TensorId;
using quarn_runtime::align_down;
using quarn_runtime::align_up;
using quarn_runtime::ranges_overlap;

namespace {

// True when the size bytes starting at address fit wholly inside one range, with range ends
// exclusive.
bool inside_some(std::uint32_t address, std::uint32_t size,
                 const std::vector<AddressRange>& ranges) {
  return std::ranges::any_of(ranges, [&](const AddressRange& range) {
    return address >= range.start && address + size <= range.end;
  });
}

}  // namespace

// The first gap holds two elements and the second holds one. Putting the one-element object into
// the first gap would leave no room for the two-element object, so success shows the packer does
// not just follow list order.
QUARN_SELFCHECK_DEFINE(executable_objects_are_packed_without_order_induced_fragmentation) {
  constexpr std::uint32_t element = 0x4000;
  const std::vector<AddressRange> gaps{{0x10000, 0x10000 + 2 * element},
                                       {0x20000, 0x20000 + element}};
  const std::vector<std::uint32_t> sizes{element, 2 * element};
  const auto placed =
      unwrap(quarn_runtime::pack_sized_objects_in_gaps(0, sizes, gaps, element, "test executable"));
  // Results come back in input order, so the length of each placed range matches its own size.
  expect_eq(placed.size(), std::size_t{2});
  expect_eq(placed[0].end - placed[0].start, element);
  expect_eq(placed[1].end - placed[1].start, 2 * element);
  QUARN_ASSERT(!ranges_overlap(placed[0].start, placed[0].end, placed[1].start, placed[1].end));
}

// The allocation covers only 0x60080 to 0x60100, yet the whole element 0x60000 to 0x64000 that
// holds it must stay out of every returned element.
QUARN_SELFCHECK_DEFINE(executable_objects_reserve_complete_memory_elements) {
  constexpr std::uint32_t element = 0x4000;
  const AddressRange allocation{0x60080, 0x60100};
  const std::vector<AddressRange> objects{{0x1000, 0x1080}, {0x2000, 0x2080}};
  const auto packed = unwrap(quarn_runtime::pack_executable_objects_for_tile(
      std::vector{allocation}, 0, 0x58000, objects, {}, {}));
  expect_eq(packed.relocations.size(), std::size_t{2});
  for (const auto& [start, end] : packed.elements) {
    expect_eq(start % element, 0u);
    expect_eq(end % element, 0u);
    QUARN_ASSERT(!ranges_overlap(start, end, allocation.start, allocation.end));
  }
  // Each object's relocated address has to land inside storage that was actually placed.
  for (const auto& [object, address] : packed.relocations) {
    QUARN_ASSERT(std::ranges::any_of(packed.placed, [&](const AddressRange& storage) {
      return storage.start <= address && address < storage.end;
    }));
  }
}

QUARN_SELFCHECK_DEFINE(executable_placement_reserves_complete_memory_elements) {
  constexpr std::uint32_t element = 0x4000;
  constexpr std::uint32_t runtime_end = 0x5a000;
  // align_up(0x5a000, 0x4000) is 0x5c000, so the allocation sits at 0x60000, one element further
  // on.
  const std::uint32_t allocation_address = align_up(runtime_end, element) + element;
  quarn_runtime::ExecutableGraph graph;
  graph.schedule.tile_count = 1;
  graph.schedule.allocations.push_back(Allocation{.tensor = TensorId{1},
                                                  .tile = 0,
                                                  .address = allocation_address,
                                                  .size = 4,
                                                  .live_from = 0,
                                                  .live_until = 1,
                                                  .kind = {AllocationKind::Home{}}});
  // 16385 is one byte over an element, so the region needs 0x8000. A base of 0x5c000 would reach
  // 0x64000 and overlap the allocation's element, 0x60000 to 0x64000, so the base has to move past
  // it.
  const auto base = unwrap(quarn_runtime::executable_region_base(graph, runtime_end, 16385));
  const std::uint32_t end = base + align_up(16385, element);
  expect_eq(base % element, 0u);
  QUARN_ASSERT(base >= align_up(runtime_end, element));
  QUARN_ASSERT(!ranges_overlap(base, end, align_down(allocation_address, element),
                               align_up(allocation_address + 4, element)));
}

QUARN_SELFCHECK_DEFINE(measured_executable_relocation_updates_aliases_and_literal_addresses) {
  const auto topology = quarn_exchange::Topology::vx40();
  constexpr std::uint32_t old_address = 0x60000;
  // Only tile 0 gets reservations, 0x5c000 to 0x64000 and 0x64000 to 0x68000, and the tensor at
  // 0x60000 lies inside the first of them.
  std::vector<quarn_runtime::ExecutableReservation> reservations(
      topology.tile_count(), quarn_runtime::ExecutableReservation{});
  reservations[0] = {AddressRange{0x5c000, 0x64000}, AddressRange{0x64000, 0x68000}};

  quarn_runtime::ExecutableGraph graph;
  graph.schedule.tile_count = static_cast<std::uint16_t>(topology.tile_count());
  // Tensor 2 aliases tensor 1 at offset 16, and the initial buffer and host slice below sit at
  // offsets 4 and 8 into tensor 1.
  graph.schedule.allocations = {
      Allocation{.tensor = TensorId{1},
                 .tile = 0,
                 .address = old_address,
                 .size = 64,
                 .live_from = 1,
                 .live_until = 2,
                 .kind = {AllocationKind::Home{}}},
      Allocation{.tensor = TensorId{2},
                 .tile = 0,
                 .address = 0x60010,
                 .size = 16,
                 .live_from = 1,
                 .live_until = 2,
                 .kind = {AllocationKind::HomeAlias{.source = TensorId{1}}}},
  };
  graph.initial_buffers.push_back({.tile = 0, .address = 0x60004, .words = {1}});
  graph.host_inputs.push_back(quarn_package::Binding{
      .name = "input",
      .dtype = "u32",
      .shape = {1},
      .slices = {quarn_package::RegionSlice{.tile = unwrap(topology.physical(0)),
                                            .tile_address = 0x60008,
                                            .file_offset = 0,
                                            .size = 4}}});

  const auto moved = unwrap(
      quarn_runtime::relocate_transient_allocations_for_executables(graph, topology, reservations));
  // The schedule holds two allocations, but the returned count must be 1.
  expect_eq(moved, std::uint64_t{1});
  const std::uint32_t relocated = graph.schedule.allocations[0].address;
  QUARN_ASSERT(relocated >= quarn_package::QUARN21_INTERLEAVED_MEMORY_LIMIT);
  // Every dependent address follows tensor 1 and keeps its offset: with tensor 1 at R, the alias
  // is at R + 16, the buffer at R + 4 and the slice at R + 8.
  expect_eq(graph.schedule.allocations[1].address, relocated + 16);
  expect_eq(graph.initial_buffers[0].address, relocated + 4);
  expect_eq(graph.host_inputs[0].slices[0].tile_address, relocated + 8);
}

QUARN_SELFCHECK_DEFINE(static_data_placement_uses_multiple_available_intervals) {
  constexpr std::uint32_t memory_base = 0x4c000;
  constexpr std::uint32_t first_gap_start = 0x59000;
  constexpr std::uint32_t first_gap_end = 0x59014;
  // The 20 bytes from 0x59000 to 0x59014, just before the second allocation, can hold one 16-byte
  // region but not two.
  const std::vector<AddressRange> allocations{{0x4c008, 0x50000},
                                              {first_gap_end, first_gap_end + 0x1000}};
  const auto first =
      unwrap(quarn_runtime::data_region_base_for_tile(allocations, 0, first_gap_start, 16, 4, {}));
  const auto second = unwrap(quarn_runtime::data_region_base_for_tile(
      allocations, 0, first_gap_start, 16, 4, std::vector{AddressRange{first, first + 16}}));
  for (const auto address : {first, second}) {
    expect_eq(address % 4, 0u);
    QUARN_ASSERT(address >= memory_base);
    QUARN_ASSERT(address + 16 <= memory_base + quarn_package::TILE_MEMORY_SIZE);
    for (const auto& allocation : allocations) {
      QUARN_ASSERT(!ranges_overlap(address, address + 16, allocation.start, allocation.end));
    }
  }
  QUARN_ASSERT(!ranges_overlap(first, first + 16, second, second + 16));
  // 0x5a014 is where the second allocation ends, and the second region must start there or later.
  QUARN_ASSERT(second >= first_gap_end + 0x1000);
}

QUARN_SELFCHECK_DEFINE(static_objects_use_multiple_gaps_when_no_single_gap_is_large_enough) {
  constexpr std::uint32_t memory_end = 0xe8000;
  // Two gaps of 0xa0 bytes each lie between these allocations, 0x90000 to 0x900a0 and 0x90200 to
  // 0x902a0. The two 0x80-byte objects need 0x100 together, so neither gap can hold both.
  const std::vector<AddressRange> allocations{
      {0x4c000, 0x90000}, {0x900a0, 0x90200}, {0x902a0, memory_end}};
  const std::vector<AddressRange> objects{{0x1000, 0x1080}, {0x2000, 0x2080}};
  const auto packed = unwrap(
      quarn_runtime::pack_data_objects_for_tile(allocations, 0, 0x58000, objects, false, {}));
  expect_eq(packed.placed.size(), std::size_t{2});
  for (const auto& object : objects) {
    // Relocations are keyed by each object's original start address.
    const auto relocation = packed.relocations.find(object.start);
    // Stopping here keeps the end iterator from being dereferenced below.
    if (relocation == packed.relocations.end()) stop("an object has no relocation");
    QUARN_ASSERT(inside_some(relocation->second, 0x80, packed.placed));
  }
}

}  // namespace quarn_selfcheck::tests
