#include "quarn/runtime/placement/transient_relocation.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <queue>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/debug_list.hpp"
#include "common/interrupted.hpp"
#include "common/parallel_for_tiles.hpp"
#include "live_range_index.hpp"
#include "quarn/arithmetic.hpp"
#include "quarn/compiler/arena.hpp"
#include "quarn/device.hpp"
#include "quarn/runtime/placement/address_space.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"

namespace quarn_runtime {

namespace {

using quarn_compiler::Allocation;

constexpr std::uint32_t RELOCATION_ALIGNMENT = 32;
constexpr std::array RELOCATION_ARENA{quarn_compiler::MemoryArena::low(
    quarn::device::ORDINARY_HIGH_REGION.start, quarn::device::ORDINARY_HIGH_REGION.end)};
constexpr std::uint32_t NO_SLOT = std::numeric_limits<std::uint32_t>::max();
// The moves from which a tile's free-region searches go through its live-range index.
constexpr std::size_t INDEXED_MOVES = 64;

// Whole elements the allocation touches; an end that would pass the 32-bit maximum covers up to
// the top instead of wrapping or rounding down.
quarn::AddressRange element_footprint(const Allocation& allocation) {
  return {quarn::align_down_pow2(allocation.address, quarn::device::ELEMENT_SIZE),
          quarn::saturating_align_up(quarn::saturating_add(allocation.address, allocation.size),
                                     quarn::device::ELEMENT_SIZE)};
}

struct Candidate {
  std::size_t index;
  std::uint32_t size;
};

// The allocations and relocation records of the tiles that have candidates. The arena search and
// the address rewrites only ever look at one tile, so they run over that tile's share alone.
struct TileShares {
  std::vector<std::uint32_t> slot_of_tile;             // by logical tile, NO_SLOT if none
  std::vector<std::vector<std::uint32_t>> members;     // by slot, allocation indices in order
  std::vector<std::uint32_t> position;                 // by allocation index, within its slot
  std::vector<std::vector<RelocationRecord>> records;  // by slot, in move order
};

TileShares share_by_tile(const std::vector<Allocation>& allocations,
                         const std::vector<Candidate>& candidates) {
  TileShares shares;
  shares.slot_of_tile.assign(std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1, NO_SLOT);
  for (const auto& candidate : candidates) {
    auto& slot = shares.slot_of_tile[allocations[candidate.index].tile];
    if (slot == NO_SLOT) slot = static_cast<std::uint32_t>(shares.members.size());
    if (slot == shares.members.size()) shares.members.emplace_back();
  }
  shares.records.resize(shares.members.size());
  shares.position.assign(allocations.size(), 0);
  for (std::size_t i = 0; i < allocations.size(); ++i) {
    const auto slot = shares.slot_of_tile[allocations[i].tile];
    if (slot == NO_SLOT) continue;
    shares.position[i] = static_cast<std::uint32_t>(shares.members[slot].size());
    shares.members[slot].push_back(static_cast<std::uint32_t>(i));
  }
  return shares;
}

Result<std::vector<Candidate>> find_candidates(
    const std::vector<Allocation>& allocations,
    std::span<const ExecutableReservation> reservations) {
  for (std::size_t tile = 0; tile < reservations.size(); ++tile) {
    for (const auto& range : reservations[tile]) {
      if (quarn::device::holds_executables(range)) continue;
      return fail(fmt::format(
          "executable reservation [0x{:x}, 0x{:x}) of tile {} is not inside the ordinary low "
          "region [0x{:x}, 0x{:x})",
          range.start, range.end, tile, quarn::device::ORDINARY_LOW_REGION.start,
          quarn::device::ORDINARY_LOW_REGION.end));
    }
  }
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < allocations.size(); ++i) {
    const auto& allocation = allocations[i];
    // A zero-size allocation occupies no bytes: it stays where it is.
    if (!allocation.kind.is_home() || allocation.is_resident() || allocation.size == 0) continue;
    if (allocation.tile >= reservations.size()) {
      return fail(
          fmt::format("executable reservations have no entry for tile {}", allocation.tile));
    }
    const auto footprint = element_footprint(allocation);
    const bool touched = std::ranges::any_of(reservations[allocation.tile], [&](const auto& range) {
      return range.overlaps(footprint);
    });
    if (touched) candidates.push_back({i, allocation.size});
  }
  // Largest first; equal sizes keep allocation order so that results are reproducible.
  std::ranges::stable_sort(candidates, std::greater{}, &Candidate::size);
  return candidates;
}

using PhysicalToLogical = std::unordered_map<std::uint32_t, std::uint16_t>;

Result<PhysicalToLogical> physical_to_logical(const quarn_exchange::Topology& topology,
                                              std::uint16_t tile_count) {
  PhysicalToLogical logical_of_physical;
  logical_of_physical.reserve(tile_count);
  for (std::uint16_t logical = 0; logical < tile_count; ++logical) {
    const auto physical = topology.physical(logical);
    if (!physical) return fail(physical.error().message());
    logical_of_physical[*physical] = logical;
  }
  return logical_of_physical;
}

// Moves `address` by `record`, which holds it.
void move_literal(const RelocationRecord& record, std::uint32_t& address) {
  const auto moved = quarn::checked_add(record.new_start, address - record.old_start);
  if (!moved) {
    throw std::logic_error(fmt::format(
        "relocation of tensor {} on tile {} moves address 0x{:x} past the 32-bit address space",
        record.tensor.index, record.tile, address));
  }
  address = *moved;
}

// An address written into the graph as a number (an initial buffer's, a binding slice's).
struct Literal {
  std::uint16_t tile;  // logical
  std::uint32_t address;
};

// For each of `addresses`, the first of `records` (in move order) whose old range holds it, or
// null, as `relocate_literal_address` finds it. The addresses are taken in increasing order, and
// the records that begin at or below the address wait in a heap ordered by move; a record that
// ends at or below the address is dropped from its top, as it holds none of the addresses that
// follow. This costs O((r + a) log r) where a search per address would cost r each.
std::vector<const RelocationRecord*> first_records_holding(
    std::span<const RelocationRecord> records, std::span<const std::uint32_t> addresses) {
  std::vector<std::uint32_t> by_start(records.size());
  std::iota(by_start.begin(), by_start.end(), std::uint32_t{0});
  std::ranges::sort(by_start, {}, [&](std::uint32_t r) { return records[r].old_start; });
  std::vector<std::uint32_t> by_address(addresses.size());
  std::iota(by_address.begin(), by_address.end(), std::uint32_t{0});
  std::ranges::sort(by_address, {}, [&](std::uint32_t a) { return addresses[a]; });
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> begun;
  std::vector<const RelocationRecord*> found(addresses.size(), nullptr);
  std::size_t next = 0;
  for (const auto a : by_address) {
    const auto address = addresses[a];
    while (next < by_start.size() && records[by_start[next]].old_start <= address) {
      begun.push(by_start[next++]);
    }
    while (!begun.empty() && records[begun.top()].old_end <= address) begun.pop();
    if (!begun.empty()) found[a] = &records[begun.top()];
  }
  return found;
}

// `literals` moved as `relocate_literal_address` moves each of them, and in their order, so
// that a malformed record fails at the same literal.
std::vector<std::uint32_t> relocated_literals(const std::vector<Literal>& literals,
                                              const TileShares& shares) {
  std::vector<std::vector<std::uint32_t>> literals_of_slot(shares.records.size());
  for (std::uint32_t i = 0; i < literals.size(); ++i) {
    const auto slot = shares.slot_of_tile[literals[i].tile];
    if (slot != NO_SLOT) literals_of_slot[slot].push_back(i);
  }
  std::vector<const RelocationRecord*> record_of_literal(literals.size(), nullptr);
  std::vector<std::uint32_t> addresses;
  for (std::size_t slot = 0; slot < literals_of_slot.size(); ++slot) {
    const auto& of_slot = literals_of_slot[slot];
    if (of_slot.empty()) continue;
    addresses.clear();
    for (const auto i : of_slot) addresses.push_back(literals[i].address);
    const auto found = first_records_holding(shares.records[slot], addresses);
    for (std::size_t k = 0; k < of_slot.size(); ++k) record_of_literal[of_slot[k]] = found[k];
  }
  std::vector<std::uint32_t> moved;
  moved.reserve(literals.size());
  for (std::size_t i = 0; i < literals.size(); ++i) {
    moved.push_back(literals[i].address);
    if (record_of_literal[i] != nullptr) move_literal(*record_of_literal[i], moved.back());
  }
  return moved;
}

// New addresses of the initial buffers, then of every binding slice in the order outputs, host
// weights, host inputs, host outputs.
Result<std::vector<std::uint32_t>> relocated_literal_addresses(
    const ExecutableGraph& graph, const PhysicalToLogical& logical_of_physical,
    const TileShares& shares) {
  std::vector<Literal> literals;
  literals.reserve(graph.initial_buffers.size());
  for (const auto& buffer : graph.initial_buffers) {
    literals.push_back({.tile = buffer.tile, .address = buffer.address});
  }
  // Whether every slice is on a tile of the topology; the slices up to the first that is not are
  // taken.
  const bool inside = [&] {
    for (const auto* bindings :
         {&graph.outputs, &graph.host_weights, &graph.host_inputs, &graph.host_outputs}) {
      for (const auto& binding : *bindings) {
        for (const auto& slice : binding.slices) {
          const auto logical = logical_of_physical.find(slice.tile);
          if (logical == logical_of_physical.end()) return false;
          literals.push_back({.tile = logical->second, .address = slice.tile_address});
        }
      }
    }
    return true;
  }();
  // The literals before a slice on a tile outside the topology are still moved first, so that a
  // malformed record among them fails as it would have before the slice was reached.
  auto addresses = relocated_literals(literals, shares);
  if (!inside) return fail("host binding references a physical tile outside the topology");
  return addresses;
}

// For each slot, the positions in `candidates` of its tile's candidates, in move order.
std::vector<std::vector<std::size_t>> candidate_order_by_slot(
    const std::vector<Allocation>& allocations, const std::vector<Candidate>& candidates,
    const TileShares& shares) {
  std::vector<std::vector<std::size_t>> order_of_slot(shares.members.size());
  for (std::size_t order = 0; order < candidates.size(); ++order) {
    const auto tile = allocations[candidates[order].index].tile;
    order_of_slot[shares.slot_of_tile[tile]].push_back(order);
  }
  return order_of_slot;
}

// Finds a place in the relocation arena for every candidate and records the move, leaving the
// allocations themselves as they are. A tile's moves search only that tile's allocations, so
// tiles move in parallel, each taking its candidates in the global order. Each search sees,
// through the tile's live-range index, only the allocations live at the same time, at their
// addresses after the moves before it. The failure reported is the one of the earliest candidate
// in that order, which is where a one-by-one run would have stopped.
Result<void> move_candidates(const std::vector<Allocation>& allocations,
                             const std::vector<Candidate>& candidates,
                             const std::vector<std::vector<std::size_t>>& order_of_slot,
                             TileShares& shares, unsigned threads,
                             const std::atomic<bool>* interrupt) {
  struct Failure {
    std::size_t order;
    std::string message;
  };
  std::vector<std::optional<Failure>> failures(order_of_slot.size());
  quarn::detail::parallel_for_tiles(order_of_slot.size(), threads, [&](std::size_t slot) {
    const auto& members = shares.members[slot];
    // Rescanning the tile costs its allocations on every move; the index pays for its building
    // once a tile has dozens of moves (the whole-chip example has a few dozen per tile). The
    // rescans go over a copy of the tile's allocations, which the index does without.
    std::optional<detail::LiveRangeIndex> index;
    std::vector<Allocation> tile_allocations;
    if (order_of_slot[slot].size() >= INDEXED_MOVES) {
      index.emplace(allocations, members, RELOCATION_ARENA, RELOCATION_ALIGNMENT);
    } else {
      tile_allocations.reserve(members.size());
      for (const auto i : members) tile_allocations.push_back(allocations[i]);
    }
    shares.records[slot].reserve(order_of_slot[slot].size());
    for (const auto order : order_of_slot[slot]) {
      if (quarn::detail::interrupted(interrupt)) {
        failures[slot] = Failure{order, "interrupted"};
        return;
      }
      const auto& candidate = candidates[order];
      const auto& allocation = allocations[candidate.index];
      const auto position = shares.position[candidate.index];
      const auto new_address =
          index ? index->find_free_region_for(position, allocation.size)
                : quarn_compiler::find_free_region_in_arenas(
                      tile_allocations, allocation.tile, allocation.size, allocation.live_from,
                      allocation.live_until, RELOCATION_ARENA, RELOCATION_ALIGNMENT);
      if (!new_address) {
        failures[slot] = Failure{
            order,
            fmt::format("cannot relocate transient tensor {} on tile {} for measured "
                        "executable placement: {}",
                        allocation.tensor.index, allocation.tile, new_address.error().message())};
        return;
      }
      const auto old_end = quarn::checked_add(allocation.address, allocation.size);
      if (!old_end) {
        failures[slot] = Failure{order, "allocation relocation range overflow"};
        return;
      }
      shares.records[slot].push_back({.tensor = allocation.tensor,
                                      .tile = allocation.tile,
                                      .old_start = allocation.address,
                                      .old_end = *old_end,
                                      .new_start = *new_address});
      if (index) {
        index->move(position, *new_address);
      } else {
        tile_allocations[position].address = *new_address;
      }
    }
  });
  const Failure* first = nullptr;
  for (const auto& failure : failures) {
    if (failure && (first == nullptr || failure->order < first->order)) first = &*failure;
  }
  if (first != nullptr) return fail(first->message);
  return {};
}

// An alias lying wholly inside a moved range of its own source moves with it, by the first such
// record in move order. Each tile's records are looked up by tensor, so that an alias visits only
// the records of its source. Returns the aliases that move, by allocation index, with their new
// addresses.
std::vector<std::pair<std::size_t, std::uint32_t>> follow_aliases(
    const std::vector<Allocation>& allocations, const TileShares& shares) {
  std::vector<std::pair<std::size_t, std::uint32_t>> moved;
  std::vector<std::vector<std::uint32_t>> by_tensor(shares.records.size());
  auto records_of_tensor = [&](std::uint32_t slot, quarn_compiler::TensorId tensor) {
    const auto& records = shares.records[slot];
    auto& order = by_tensor[slot];
    if (order.empty() && !records.empty()) {
      order.resize(records.size());
      std::iota(order.begin(), order.end(), std::uint32_t{0});
      std::ranges::stable_sort(order, {}, [&](std::uint32_t r) { return records[r].tensor.index; });
    }
    return std::ranges::equal_range(order, tensor.index, {},
                                    [&](std::uint32_t r) { return records[r].tensor.index; });
  };
  for (std::size_t i = 0; i < allocations.size(); ++i) {
    const auto& alias = allocations[i];
    const auto* kind = std::get_if<quarn_compiler::AllocationKind::HomeAlias>(&alias.kind.value);
    if (kind == nullptr) continue;
    const auto slot = shares.slot_of_tile[alias.tile];
    if (slot == NO_SLOT) continue;
    const auto alias_end = quarn::saturating_add(alias.address, alias.size);
    const auto& records = shares.records[slot];
    for (const auto r : records_of_tensor(slot, kind->source)) {
      const auto& record = records[r];
      if (record.old_start <= alias.address && record.old_end >= alias_end) {
        moved.emplace_back(i, record.new_start + (alias.address - record.old_start));
        break;
      }
    }
  }
  return moved;
}

// The records of every slot, merged into the order of the allocations they moved.
std::vector<RelocationRecord> records_in_allocation_order(
    const std::vector<Candidate>& candidates,
    const std::vector<std::vector<std::size_t>>& order_of_slot, const TileShares& shares) {
  std::vector<const RelocationRecord*> record_of_allocation(shares.position.size(), nullptr);
  for (std::size_t slot = 0; slot < order_of_slot.size(); ++slot) {
    for (std::size_t k = 0; k < order_of_slot[slot].size(); ++k) {
      record_of_allocation[candidates[order_of_slot[slot][k]].index] = &shares.records[slot][k];
    }
  }
  std::vector<RelocationRecord> records;
  records.reserve(candidates.size());
  for (const auto* record : record_of_allocation) {
    if (record != nullptr) records.push_back(*record);
  }
  return records;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const RelocationRecord& record) {
  const auto flags = out.flags();
  out << "RelocationRecord { tensor: " << record.tensor << ", tile: " << record.tile << std::hex
      << ", old_start: 0x" << record.old_start << ", old_end: 0x" << record.old_end
      << ", new_start: 0x" << record.new_start << " }";
  out.flags(flags);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TransientRelocation& relocation) {
  out << "TransientRelocation { moved: " << relocation.moved << ", records: ";
  quarn::detail::write_list(out, relocation.records);
  return out << " }";
}

void relocate_literal_address(std::uint16_t tile, std::uint32_t& address,
                              std::span<const RelocationRecord> relocations) {
  const auto record = std::ranges::find_if(relocations, [&](const RelocationRecord& candidate) {
    return candidate.tile == tile && candidate.old_start <= address && address < candidate.old_end;
  });
  if (record != relocations.end()) move_literal(*record, address);
}

Result<TransientRelocation> relocate_transient_allocations(
    ExecutableGraph& graph, const quarn_exchange::Topology& topology,
    std::span<const ExecutableReservation> reservations, unsigned threads,
    const std::atomic<bool>* interrupt) {
  const auto tile_count = quarn::narrow<std::uint16_t>(topology.tile_count());
  if (!tile_count) return fail(std::string(quarn::NARROWING_ERROR));
  const auto logical_of_physical = physical_to_logical(topology, *tile_count);
  if (!logical_of_physical) return std::unexpected(logical_of_physical.error());

  // The moves are planned beside the graph, then written into it to validate the result; a
  // failure puts the old addresses back, so that it leaves the graph as it was.
  const auto& allocations = graph.schedule.allocations;
  auto candidates = find_candidates(allocations, reservations);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  TileShares shares = share_by_tile(allocations, *candidates);
  const auto order_of_slot = candidate_order_by_slot(allocations, *candidates, shares);
  if (auto moved =
          move_candidates(allocations, *candidates, order_of_slot, shares, threads, interrupt);
      !moved) {
    return std::unexpected(std::move(moved.error()));
  }
  auto alias_moves = follow_aliases(allocations, shares);

  const auto literal_addresses = relocated_literal_addresses(graph, *logical_of_physical, shares);
  if (!literal_addresses) return std::unexpected(std::move(literal_addresses.error()));

  // Writes the new addresses, or with `back` the old ones; an alias's other address waits in
  // `alias_moves`.
  auto write_addresses = [&](bool back) {
    auto& written = graph.schedule.allocations;
    for (std::size_t slot = 0; slot < order_of_slot.size(); ++slot) {
      for (std::size_t k = 0; k < order_of_slot[slot].size(); ++k) {
        const auto& record = shares.records[slot][k];
        written[(*candidates)[order_of_slot[slot][k]].index].address =
            back ? record.old_start : record.new_start;
      }
    }
    for (auto& [i, address] : alias_moves) std::swap(written[i].address, address);
  };
  write_addresses(false);
  if (const auto valid = graph.schedule.validate_allocations(); !valid) {
    write_addresses(true);
    return fail(valid.error().message());
  }
  auto next_literal = literal_addresses->begin();
  for (auto& buffer : graph.initial_buffers) buffer.address = *next_literal++;
  for (auto* bindings :
       {&graph.outputs, &graph.host_weights, &graph.host_inputs, &graph.host_outputs}) {
    for (auto& binding : *bindings) {
      for (auto& slice : binding.slices) slice.tile_address = *next_literal++;
    }
  }
  return TransientRelocation{
      .moved = candidates->size(),
      .records = records_in_allocation_order(*candidates, order_of_slot, shares)};
}

Result<std::uint64_t> relocate_transient_allocations_for_executables(
    ExecutableGraph& graph, const quarn_exchange::Topology& topology,
    std::span<const ExecutableReservation> reservations, unsigned threads) {
  const auto relocation = relocate_transient_allocations(graph, topology, reservations, threads);
  if (!relocation) return std::unexpected(relocation.error());
  return relocation->moved;
}

}  // namespace quarn_runtime
