// Validation of a schedule's allocations: tiles, end addresses, alias backing, and overlaps of
// allocations that occupy memory at the same time.
//
// Overlaps are found per tile by a sweep over phase events. The allocations live at the current
// event sit in a set ordered by address; because they never overlap one another, a new allocation
// can only conflict with its two address-order neighbours, so the sweep costs O(k log k) for the k
// allocations of a tile.

#include <algorithm>
#include <memory_resource>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "quarn/arithmetic.hpp"
#include "quarn/compiler/schedule.hpp"

namespace quarn_compiler {

namespace {

// At most this many commands describe a tensor's usage in an overlap message.
constexpr std::size_t USAGE_LIMIT = 3;

std::uint32_t saturating_end(const Allocation& allocation) {
  return quarn::saturating_add(allocation.address, allocation.size);
}

// "{phase}:{operation}:{role}" of the first commands that read or write `tensor`, at most
// USAGE_LIMIT per phase and overall.
std::string usage(const Schedule& schedule, TensorId tensor) {
  std::vector<std::string> texts;
  for (std::uint64_t phase = 0; phase < schedule.phases.size() && texts.size() < USAGE_LIMIT;
       ++phase) {
    const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[phase].value);
    if (compute == nullptr) continue;
    std::size_t in_phase = 0;
    for (const auto& command : compute->commands) {
      if (in_phase == USAGE_LIMIT || texts.size() == USAGE_LIMIT) break;
      if (command.output != tensor &&
          std::ranges::find(command.inputs, tensor) == command.inputs.end()) {
        continue;
      }
      texts.push_back(fmt::format("{}:{}:{}", phase, command.specialization.operation,
                                  command.specialization.role));
      ++in_phase;
    }
  }
  return fmt::format("{}", fmt::join(texts, ", "));
}

// Home-address allocations ordered by (tensor, tile, allocation index), for lookups by location.
// Only aliases look homes up, so the index of a schedule without aliases stays empty.
class HomeIndex {
 public:
  explicit HomeIndex(const std::vector<Allocation>& allocations) {
    const bool has_aliases = std::ranges::any_of(allocations, [](const Allocation& allocation) {
      return std::holds_alternative<AllocationKind::HomeAlias>(allocation.kind.value);
    });
    if (!has_aliases) return;
    for (std::size_t i = 0; i < allocations.size(); ++i) {
      const auto& allocation = allocations[i];
      if (allocation.kind.has_home_address()) {
        entries_.emplace_back(allocation.tensor.index, allocation.tile, i);
      }
    }
    std::ranges::sort(entries_);
  }

  // Indices of the home-address allocations of `tensor` on `tile`, in allocation order.
  template <class Visit>
  bool any_of(TensorId tensor, std::uint16_t tile, Visit visit) const {
    auto it = std::ranges::lower_bound(entries_, Entry{tensor.index, tile, 0});
    for (; it != entries_.end() && std::get<0>(*it) == tensor.index && std::get<1>(*it) == tile;
         ++it) {
      if (visit(std::get<2>(*it))) return true;
    }
    return false;
  }

 private:
  using Entry = std::tuple<std::uint64_t, std::uint16_t, std::size_t>;
  std::vector<Entry> entries_;
};

CompileError alias_error(const Schedule& schedule, const HomeIndex& homes, const Allocation& alias,
                         TensorId source, std::uint32_t end) {
  const auto& allocations = schedule.allocations;
  std::vector<std::string> local;
  (void)homes.any_of(source, alias.tile, [&](std::size_t index) {
    const auto& home = allocations[index];
    local.push_back(fmt::format("0x{:x}..0x{:x}@{}..{} {}", home.address, saturating_end(home),
                                home.live_from, home.live_until, fmt::streamed(home.kind)));
    return false;
  });
  std::vector<std::string> global;
  for (const auto& other : allocations) {
    if (other.tensor != source) continue;
    global.push_back(fmt::format("tile{}:0x{:x}..0x{:x}@{}..{} {}", other.tile, other.address,
                                 saturating_end(other), other.live_from, other.live_until,
                                 fmt::streamed(other.kind)));
  }
  return CompileError::memory(fmt::format(
      "tensor {} alias 0x{:x}..0x{:x}@{}..{} on tile {} is not backed by source tensor {} "
      "(local: {}; global: {})",
      alias.tensor.index, alias.address, end, alias.live_from, alias.live_until, alias.tile,
      source.index, fmt::join(local, ", "), fmt::join(global, ", ")));
}

// Whether `outer` holds `inner`'s bytes for all of `inner`'s live phases.
bool covers(const Allocation& outer, const Allocation& inner) {
  return outer.address <= inner.address && saturating_end(outer) >= saturating_end(inner) &&
         outer.live_from <= inner.live_from && outer.live_until >= inner.live_until;
}

// Per allocation, whether it is an alias backed by a `Home` allocation of its source, directly or
// through a chain of backed aliases of the sources in between. An alias never backs itself, and a
// cycle of aliases that reaches no `Home` backs none of its members. Coverage is transitive, so
// repeating the pass until nothing changes settles chains of any length; schedules without
// alias-of-alias chains need one pass.
std::vector<bool> backed_aliases(const std::vector<Allocation>& allocations,
                                 const HomeIndex& homes) {
  std::vector<bool> backed(allocations.size(), false);
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < allocations.size(); ++i) {
    if (std::holds_alternative<AllocationKind::HomeAlias>(allocations[i].kind.value)) {
      pending.push_back(i);
    }
  }
  for (bool changed = true; changed && !pending.empty();) {
    changed = false;
    std::erase_if(pending, [&](std::size_t i) {
      const auto& alias = allocations[i];
      const auto source = std::get<AllocationKind::HomeAlias>(alias.kind.value).source;
      const bool found = homes.any_of(source, alias.tile, [&](std::size_t index) {
        const auto& home = allocations[index];
        return index != i && (home.kind.is_home() || backed[index]) && covers(home, alias);
      });
      if (found) backed[i] = changed = true;
      return found;
    });
  }
  return backed;
}

CompileError overlap_error(const Schedule& schedule, const Allocation& a, const Allocation& b) {
  return CompileError::memory(fmt::format(
      "live tensors {} ({}; {}) and {} ({}; {}) overlap on tile {}: 0x{:x}..0x{:x} at phases "
      "{}..{} and 0x{:x}..0x{:x} at phases {}..{}",
      a.tensor.index, fmt::streamed(a.kind), usage(schedule, a.tensor), b.tensor.index,
      fmt::streamed(b.kind), usage(schedule, b.tensor), a.tile, a.address, a.address + a.size,
      a.live_from, a.live_until, b.address, b.address + b.size, b.live_from, b.live_until));
}

// A phase event of one allocation. At equal phase, ends sort before starts so that an allocation
// ending at phase p never conflicts with one starting at p; equal keys keep allocation order.
struct Event {
  std::uint64_t phase;
  bool starts;
  std::uint32_t index;

  friend auto operator<=>(const Event&, const Event&) = default;
};

// Sorts events of one kind, listed in allocation order, into phase order, keeping allocation
// order at equal phase. Schedules mostly list allocations by phase, so the starts often come
// sorted already; otherwise phases spanning no more than a few times the events' count are
// counted into place, which keeps allocation order by itself, and wider ones compared.
void sort_events(std::vector<Event>& events, std::vector<Event>& scratch,
                 std::vector<std::uint32_t>& counts) {
  if (std::ranges::is_sorted(events)) return;
  const auto [lowest, highest] = std::ranges::minmax(events, {}, &Event::phase);
  const auto span = highest.phase - lowest.phase;
  if (span > 4 * std::uint64_t{events.size()}) {
    std::ranges::sort(events);
    return;
  }
  counts.assign(span + 2, 0);
  for (const auto& event : events) ++counts[event.phase - lowest.phase + 1];
  for (std::size_t phase = 1; phase < counts.size(); ++phase) counts[phase] += counts[phase - 1];
  scratch.resize(events.size());
  for (const auto& event : events) scratch[counts[event.phase - lowest.phase]++] = event;
  std::swap(events, scratch);
}

}  // namespace

std::expected<void, CompileError> Schedule::validate_allocations() const {
  const auto count = quarn::narrow<std::uint32_t>(allocations.size());
  if (!count) return std::unexpected(CompileError::memory(std::string(quarn::NARROWING_ERROR)));

  const HomeIndex homes(allocations);
  const auto backed = backed_aliases(allocations, homes);
  // Allocations taking part in the overlap check, grouped by tile in allocation order.
  std::vector<std::uint32_t> tile_of_entry;
  std::vector<std::uint32_t> checked;
  std::vector<std::uint32_t> per_tile(std::size_t{tile_count} + 1, 0);
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto& allocation = allocations[i];
    if (allocation.tile >= tile_count) {
      return std::unexpected(CompileError::memory(
          fmt::format("tensor {} is allocated on tile {}, outside the {}-tile schedule",
                      allocation.tensor.index, allocation.tile, tile_count)));
    }
    const auto end = quarn::checked_add(allocation.address, allocation.size);
    if (!end) {
      return std::unexpected(
          CompileError::memory(fmt::format("tensor {} allocation address overflows on tile {}",
                                           allocation.tensor.index, allocation.tile)));
    }
    if (allocation.size == 0 || allocation.live_from >= allocation.live_until) continue;
    if (const auto* alias = std::get_if<AllocationKind::HomeAlias>(&allocation.kind.value)) {
      if (!backed[i]) {
        return std::unexpected(alias_error(*this, homes, allocation, alias->source, *end));
      }
      continue;
    }
    checked.push_back(i);
    ++per_tile[allocation.tile + std::size_t{1}];
  }

  // Counting sort of the checked allocations by tile keeps allocation order within a tile.
  for (std::size_t tile = 1; tile < per_tile.size(); ++tile) per_tile[tile] += per_tile[tile - 1];
  std::vector<std::uint32_t> by_tile(checked.size());
  {
    std::vector<std::uint32_t> next(per_tile.begin(), per_tile.end() - 1);
    for (const auto index : checked) by_tile[next[allocations[index].tile]++] = index;
  }

  std::vector<Event> starts;
  std::vector<Event> ends;
  std::vector<Event> scratch;
  std::vector<std::uint32_t> counts;
  // The active set churns one node per event; a pool recycles them across events and tiles.
  std::pmr::unsynchronized_pool_resource pool;
  std::pmr::set<std::pair<std::uint32_t, std::uint32_t>> active(&pool);  // (address, index)
  for (std::size_t tile = 0; tile + 1 < per_tile.size(); ++tile) {
    starts.clear();
    ends.clear();
    active.clear();
    starts.reserve(per_tile[tile + 1] - per_tile[tile]);
    ends.reserve(per_tile[tile + 1] - per_tile[tile]);
    for (auto slot = per_tile[tile]; slot < per_tile[tile + 1]; ++slot) {
      const auto index = by_tile[slot];
      const auto& allocation = allocations[index];
      starts.push_back({allocation.live_from, true, index});
      if (!allocation.is_resident()) ends.push_back({allocation.live_until, false, index});
    }
    sort_events(starts, scratch, counts);
    sort_events(ends, scratch, counts);
    // The two kinds merged, an end first at equal phase.
    for (std::size_t s = 0, e = 0; s < starts.size() || e < ends.size();) {
      const bool end_next =
          e < ends.size() && (s == starts.size() || ends[e].phase <= starts[s].phase);
      const auto& event = end_next ? ends[e++] : starts[s++];
      const auto& a = allocations[event.index];
      const std::pair key{a.address, event.index};
      if (!event.starts) {
        active.erase(key);
        continue;
      }
      const auto next = active.lower_bound(key);
      const Allocation* conflict = nullptr;
      if (next != active.begin()) {
        const auto& previous = allocations[std::prev(next)->second];
        if (previous.address + previous.size > a.address) conflict = &previous;
      }
      if (conflict == nullptr && next != active.end()) {
        const auto& following = allocations[next->second];
        if (following.address < a.address + a.size) conflict = &following;
      }
      if (conflict != nullptr) return std::unexpected(overlap_error(*this, a, *conflict));
      active.insert(next, key);
    }
  }
  return {};
}

}  // namespace quarn_compiler
