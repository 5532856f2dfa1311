#pragma once

// Moving transient tensors out of the memory elements that measured executables will occupy.
// Every transient `Home` allocation of non-zero size whose elements touch a tile's executable
// ranges moves, largest first, into `OrdinaryHigh` [0x88000, 0xe8000) by a first-fit search at
// 32-byte alignment; the aliases, initial buffers and host-binding slices inside a moved range
// follow it, and the relocated schedule must validate.

#include <array>
#include <atomic>
#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "quarn/compiler/ids.hpp"
#include "quarn/exchange.hpp"
#include "quarn/range.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/threads.hpp"

namespace quarn_runtime {

// The two element-aligned ranges the executables of one tile will occupy; a slot without
// executables holds the empty range [0, 0).
using ExecutableReservation = std::array<quarn::AddressRange, 2>;

// One moved allocation: [old_start, old_end) of `tensor` on logical `tile` now starts at
// `new_start`.
struct RelocationRecord {
  quarn_compiler::TensorId tensor;
  std::uint16_t tile{};
  std::uint32_t old_start{};
  std::uint32_t old_end{};
  std::uint32_t new_start{};

  friend bool operator==(const RelocationRecord&, const RelocationRecord&) = default;
};

std::ostream& operator<<(std::ostream& out, const RelocationRecord& record);

// What a relocation did: how many allocations moved, and one record per moved allocation, in
// allocation order (the order of `graph.schedule.allocations`).
struct TransientRelocation {
  std::uint64_t moved{};
  std::vector<RelocationRecord> records;

  friend bool operator==(const TransientRelocation&, const TransientRelocation&) = default;
};

std::ostream& operator<<(std::ostream& out, const TransientRelocation& relocation);

// Moves the transient allocations of `graph` out of `reservations` (indexed by logical tile) and
// returns what moved where. All or nothing: on failure `graph` is exactly as it was given. Fails
// with "cannot relocate transient tensor {tensor} on tile {tile} for measured executable
// placement: {search error}", "allocation relocation range overflow", "host binding references a
// physical tile outside the topology", "executable reservations have no entry for tile {tile}"
// (for a tile holding a transient `Home` allocation), "executable reservation [0x{start},
// 0x{end}) of tile {tile} is not inside the ordinary low region [0x4c000, 0x80000)", the
// topology's own error, or the validation
// error of the relocated schedule. Costs O(n log n) overall plus, per moved allocation, a search
// over the allocations of its own tile. The moves of different tiles are independent and run on
// up to `threads` threads (1 runs inline); result and error are the same for every count. Once
// `interrupt` (when given) is set, every tile stops before its next move and the call fails with
// "interrupted", the graph as it was given.
[[nodiscard]] Result<TransientRelocation> relocate_transient_allocations(
    ExecutableGraph& graph, const quarn_exchange::Topology& topology,
    std::span<const ExecutableReservation> reservations, unsigned threads = hardware_threads(),
    const std::atomic<bool>* interrupt = nullptr);

// `relocate_transient_allocations`, returning only how many allocations moved.
[[nodiscard]] Result<std::uint64_t> relocate_transient_allocations_for_executables(
    ExecutableGraph& graph, const quarn_exchange::Topology& topology,
    std::span<const ExecutableReservation> reservations, unsigned threads = hardware_threads());

// Moves `address` with the first record of `tile` whose old range contains it; any address inside
// a moved range moves, whatever tensor it belongs to. Leaves it unchanged otherwise. A record that
// would move the address past the 32-bit maximum is malformed: throws std::logic_error
// ("relocation of tensor {} on tile {} moves address 0x{:x} past the 32-bit address space") and
// leaves `address` unchanged.
void relocate_literal_address(std::uint16_t tile, std::uint32_t& address,
                              std::span<const RelocationRecord> relocations);

}  // namespace quarn_runtime
