// Transient relocation against the plain reference: the same count, graph and message; a failure
// leaves the graph as given; and after a success no transient `Home` of non-zero size still
// touches a non-empty reservation, unless it sits in the relocation arena it was moved into.
//
// Input: tile count, physical identifiers, allocations, reservations per tile, initial buffers
// and output slices, each drawn through `FuzzInput`.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "quarn/device.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"
#include "reference/relocation_reference.hpp"

namespace {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::TensorId;

constexpr std::uint64_t TOP = std::uint64_t{1} << 32;

std::uint32_t address(quarn_fuzz::FuzzInput& in) {
  return in.address({0x5C000, 0x60000, 0x88000, 0xE8000, 0xFFFFC000, 0xFFFFF000}, 8);
}

// Mostly inside the ordinary low region, where reservations belong, now and then past it.
std::uint32_t reservation_address(quarn_fuzz::FuzzInput& in) {
  if (in.below(8) == 0) return address(in);
  return 0x4C000 + in.below(0x35) * 0x1000;
}

AllocationKind kind(quarn_fuzz::FuzzInput& in) {
  switch (in.below(4)) {
    case 0:
    case 1:
      return {AllocationKind::Home{}};
    case 2:
      return {AllocationKind::HomeAlias{.source = TensorId{in.below(6)}}};
    default:
      return {AllocationKind::ExchangeStaging{.phase = in.below(6)}};
  }
}

// Whole elements of [address, address + size), computed in 64 bits: the end may be 2^32.
bool touches(const Allocation& allocation, quarn::AddressRange reservation) {
  constexpr std::uint64_t element = quarn::device::ELEMENT_SIZE;
  const std::uint64_t start = allocation.address / element * element;
  const std::uint64_t end =
      (std::uint64_t{allocation.address} + allocation.size + element - 1) / element * element;
  return reservation.start < reservation.end && reservation.start < std::min(end, TOP) &&
         start < reservation.end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarn_fuzz::FuzzInput in(data, size);
  const unsigned tiles = 1 + in.below(3);
  quarn_exchange::Topology topology;
  for (unsigned t = 0; t < tiles; ++t) {
    topology.logical_to_physical.push_back(static_cast<std::uint16_t>(100 + in.below(tiles + 1)));
  }
  quarn_runtime::ExecutableGraph graph;
  graph.schedule.tile_count = static_cast<std::uint16_t>(tiles);
  for (unsigned i = in.below(12); i > 0; --i) {
    graph.schedule.allocations.push_back(Allocation{
        .tensor = TensorId{in.below(6)},
        .tile = static_cast<std::uint16_t>(in.below(tiles + 1)),
        .address = address(in),
        .size = in.size(),
        .live_from = in.below(6),
        .live_until = in.phase(8),
        .kind = kind(in),
    });
  }
  std::vector<quarn_runtime::ExecutableReservation> reservations(tiles - in.below(2));
  for (auto& tile : reservations) {
    for (auto& range : tile) {
      if (in.flag()) range = {reservation_address(in), reservation_address(in)};
    }
  }
  for (unsigned i = in.below(3); i > 0; --i) {
    graph.initial_buffers.push_back(
        {.tile = static_cast<std::uint16_t>(in.below(tiles)), .address = address(in)});
  }
  for (unsigned i = in.below(3); i > 0; --i) {
    graph.outputs.push_back(quarn_package::Binding{
        .name = "out",
        .slices = {{.tile = 100 + in.below(tiles + 1), .tile_address = address(in), .size = 4}}});
  }

  const auto given = graph;
  auto expected_graph = graph;
  const auto moved =
      quarn_runtime::relocate_transient_allocations_for_executables(graph, topology, reservations);
  const auto expected = quarn_reference::relocate_transient_allocations_for_executables(
      expected_graph, topology, reservations);
  if (moved.has_value() != expected.has_value()) std::abort();
  if (!moved) {
    if (moved.error().message() != expected.error().message() || graph != given) std::abort();
    return 0;
  }
  if (*moved != *expected || graph != expected_graph) std::abort();
  for (const auto& allocation : graph.schedule.allocations) {
    if (!allocation.kind.is_home() || allocation.is_resident() || allocation.size == 0) continue;
    for (const auto& reservation : reservations[allocation.tile]) {
      if (touches(allocation, reservation) &&
          !(quarn::device::ORDINARY_HIGH_REGION.start <= allocation.address &&
            std::uint64_t{allocation.address} + allocation.size <=
                quarn::device::ORDINARY_HIGH_REGION.end)) {
        std::abort();
      }
    }
  }
  return 0;
}
