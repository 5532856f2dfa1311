// The allocator memory profile against its plain reference: the same profile or the same message.
//
// Input: tile count (now and then past the device), allocations, exchange and compute phases with
// staged transfers, and binding slices on the tiles' physical identifiers or anywhere.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "quarn/runtime/profile/memory_profile.hpp"
#include "reference/memory_profile_reference.hpp"

namespace {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::Phase;
using quarn_compiler::TensorId;

// Picks one of three bases moved by a signed 16-bit offset in steps of 16 bytes, or any 32-bit
// value; from the top base, ranges with a size can run past 2^32.
std::uint32_t address(quarn_fuzz::FuzzInput& in) {
  return in.address({0x4C000, 0x60000, 0xFFFFFF00}, 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarn_fuzz::FuzzInput in(data, size);
  quarn_runtime::ExecutableGraph graph;
  auto& schedule = graph.schedule;
  const unsigned tiles = in.below(4);
  // One input in sixteen sets the tile count to 1473 (the header's "past the device" case), while
  // tile indexes below are still drawn from `tiles`.
  schedule.tile_count = static_cast<std::uint16_t>(in.below(16) == 0 ? 1473 : tiles);
  for (unsigned i = in.below(10); i > 0; --i) {
    // Tiles are drawn in [0, tiles], so an allocation can sit one past the tile count; live_until
    // may be the largest phase, meaning live to the end.
    Allocation a{.tensor = TensorId{in.below(5)},
                 .tile = static_cast<std::uint16_t>(in.below(tiles + 1)),
                 .address = address(in),
                 .size = in.size(),
                 .live_from = in.below(5),
                 .live_until = in.phase(6)};
    // About one allocation in three becomes a home alias of a tensor id drawn from the same five,
    // possibly its own.
    if (in.below(3) == 0) a.kind = {AllocationKind::HomeAlias{.source = TensorId{in.below(5)}}};
    schedule.allocations.push_back(a);
  }
  for (unsigned p = in.below(5); p > 0; --p) {
    if (in.flag()) {
      schedule.phases.push_back({Phase::Compute{}});
      continue;
    }
    Phase::Exchange exchange;
    for (unsigned t = in.below(4); t > 0; --t) {
      quarn_compiler::Transfer transfer{
          .source_tile = static_cast<std::uint16_t>(in.below(tiles + 1)),
          .destination_tile = static_cast<std::uint16_t>(in.below(tiles + 1)),
          .tensor = TensorId{in.below(5)},
          .bytes = in.size()};
      // Only some transfers get a staging address.
      if (in.flag()) transfer.staging_address = address(in);
      exchange.transfers.push_back(transfer);
    }
    schedule.phases.push_back({std::move(exchange)});
  }
  for (auto* list :
       {&graph.host_weights, &graph.host_inputs, &graph.host_outputs, &graph.outputs}) {
    // Binding names come from four choices, so a list can hold duplicate names.
    for (unsigned b = in.below(3); b > 0; --b) {
      quarn_package::Binding binding{.name = "b" + std::to_string(in.below(4))};
      for (unsigned s = in.below(3); s > 0; --s) {
        const unsigned logical = in.below(tiles + 1);
        // One slice in eight names any 32-bit tile; the rest map a logical tile in [0, tiles]
        // through the physical-tile table.
        binding.slices.push_back({.tile = in.below(8) == 0
                                              ? in.take<std::uint32_t>()
                                              : quarn_exchange::vx40_logical_to_physical(
                                                    static_cast<std::uint16_t>(logical)),
                                  .tile_address = address(in),
                                  .size = in.size()});
      }
      list->push_back(std::move(binding));
    }
  }

  const auto profile = quarn_runtime::allocator_memory_profile(graph);
  const auto expected = quarn_reference::allocator_memory_profile(graph);
  // Checked first, so that `*expected` below is read only when both hold a profile.
  if (profile.has_value() != expected.has_value()) std::abort();
  if (profile ? *profile != *expected : profile.error().message() != expected.error().message()) {
    std::abort();
  }
  return 0;
}
