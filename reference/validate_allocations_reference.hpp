/*
 * Validates a schedule's allocations. Each tile must be inside the schedule, each end must fit in
 * 32 bits, and each live alias must be covered by a home, or an already backed alias, of its
 * source on the same tile. No two live allocations on a tile may overlap in address while their
 * lifetimes overlap. Backing is worked out to a fixed point first, then each allocation is
 * checked, then each tile is swept over lifetime start and end events. The first failure becomes a
 * memory CompileError.
 */
#pragma once

// Allocation validation written as the plain step-by-step algorithm: per-tile index lists, a hash
// map of home allocations by (tensor, tile), a stably sorted event list per tile and an ordered map
// of active allocations. Messages are built with string streams.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "quarn/compiler/error.hpp"
#include "quarn/compiler/schedule.hpp"

namespace quarn_reference {

namespace validate_detail {

using quarn_compiler::Allocation;

struct LocationHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint16_t>& key) const noexcept {
    // Mixes the tensor index with the tile into one 64-bit value before hashing.
    return std::hash<std::uint64_t>{}(key.first * 65537u + key.second);
  }
};

// The end is clamped to the 32-bit maximum so coverage comparisons never depend on a wrapped sum.
inline std::uint64_t saturating_end(const Allocation& allocation) {
  return std::min<std::uint64_t>(std::uint64_t{allocation.address} + allocation.size,
                                 std::numeric_limits<std::uint32_t>::max());
}

// Lists the commands that read or write the tensor as "phase:operation:role", keeping at most
// three per phase; only the first three entries overall are joined.
inline std::string usage(const quarn_compiler::Schedule& schedule,
                         quarn_compiler::TensorId tensor) {
  std::vector<std::string> texts;
  for (std::uint64_t phase = 0; phase < schedule.phases.size(); ++phase) {
    const auto* compute =
        std::get_if<quarn_compiler::Phase::Compute>(&schedule.phases[phase].value);
    if (compute == nullptr) continue;
    int in_phase = 0;
    for (const auto& command : compute->commands) {
      const bool uses =
          command.output == tensor ||
          std::find(command.inputs.begin(), command.inputs.end(), tensor) != command.inputs.end();
      if (!uses || in_phase == 3) continue;
      ++in_phase;
      texts.push_back(std::to_string(phase) + ":" + command.specialization.operation + ":" +
                      command.specialization.role);
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < texts.size() && i < 3; ++i) joined += (i == 0 ? "" : ", ") + texts[i];
  return joined;
}

}  // namespace validate_detail

inline std::expected<void, quarn_compiler::CompileError> validate_allocations(
    const quarn_compiler::Schedule& schedule) {
  using namespace validate_detail;
  using quarn_compiler::CompileError;
  const auto& allocations = schedule.allocations;
  auto failure = [](const std::ostringstream& text) {
    return std::unexpected(CompileError::memory(text.str()));
  };

  std::vector<std::vector<std::size_t>> by_tile(schedule.tile_count);
  std::unordered_map<std::pair<std::uint64_t, std::uint16_t>, std::vector<std::size_t>,
                     LocationHash>
      home_by_location;
  for (std::size_t i = 0; i < allocations.size(); ++i) {
    // This index includes aliases as well as homes, since an alias can be backed by another backed
    // alias of the same source.
    if (allocations[i].kind.has_home_address()) {
      home_by_location[{allocations[i].tensor.index, allocations[i].tile}].push_back(i);
    }
  }
  // An alias is backed by a covering `Home` of its source on its tile, or by a covering alias of
  // the source that is itself backed; never by itself. Repeat until nothing changes.
  std::vector<bool> backed(allocations.size(), false);
  // The passes repeat while a flag changes. If alias B depends on alias A and B is scanned first,
  // the next pass marks it. Flags only go from false to true, so the loop ends.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < allocations.size(); ++i) {
      const auto& a = allocations[i];
      const auto* alias = std::get_if<quarn_compiler::AllocationKind::HomeAlias>(&a.kind.value);
      if (alias == nullptr || backed[i]) continue;
      const auto found = home_by_location.find({alias->source.index, a.tile});
      if (found == home_by_location.end()) continue;
      for (const auto c : found->second) {
        const auto& home = allocations[c];
        // Covering means the candidate's address range and its [live_from, live_until) interval
        // both contain the alias's.
        if (c != i && (home.kind.is_home() || backed[c]) && home.address <= a.address &&
            saturating_end(home) >= saturating_end(a) && home.live_from <= a.live_from &&
            home.live_until >= a.live_until) {
          backed[i] = true;
          changed = true;
          break;
        }
      }
    }
  }

  for (std::size_t i = 0; i < allocations.size(); ++i) {
    const auto& a = allocations[i];
    std::ostringstream text;
    // The tile and overflow checks apply even to empty or dead allocations, which skip everything
    // after them.
    if (a.tile >= schedule.tile_count) {
      text << "tensor " << a.tensor.index << " is allocated on tile " << a.tile << ", outside the "
           << schedule.tile_count << "-tile schedule";
      return failure(text);
    }
    const std::uint64_t end = std::uint64_t{a.address} + a.size;
    if (end > std::numeric_limits<std::uint32_t>::max()) {
      text << "tensor " << a.tensor.index << " allocation address overflows on tile " << a.tile;
      return failure(text);
    }
    if (a.size == 0 || a.live_from >= a.live_until) continue;
    if (const auto* alias = std::get_if<quarn_compiler::AllocationKind::HomeAlias>(&a.kind.value)) {
      const auto found = home_by_location.find({alias->source.index, a.tile});
      // A backed alias is accepted and never enters the per-tile sweep; an unbacked one fails with
      // every local candidate and every allocation of the source listed.
      if (backed[i]) continue;
      text << std::hex << "tensor " << std::dec << a.tensor.index << " alias 0x" << std::hex
           << a.address << "..0x" << end << std::dec << "@" << a.live_from << ".." << a.live_until
           << " on tile " << a.tile << " is not backed by source tensor " << alias->source.index
           << " (local: ";
      if (found != home_by_location.end()) {
        for (std::size_t k = 0; k < found->second.size(); ++k) {
          const auto& home = allocations[found->second[k]];
          text << (k == 0 ? "" : ", ") << "0x" << std::hex << home.address << "..0x"
               << saturating_end(home) << std::dec << "@" << home.live_from << ".."
               << home.live_until << " " << home.kind;
        }
      }
      text << "; global: ";
      bool first = true;
      for (const auto& other : allocations) {
        if (other.tensor != alias->source) continue;
        text << (first ? "" : ", ") << "tile" << other.tile << ":0x" << std::hex << other.address
             << "..0x" << saturating_end(other) << std::dec << "@" << other.live_from << ".."
             << other.live_until << " " << other.kind;
        first = false;
      }
      text << ")";
      return failure(text);
    }
    by_tile[a.tile].push_back(i);
  }

  for (std::size_t tile = 0; tile < by_tile.size(); ++tile) {
    // Each allocation has a start event and, unless it lives to the end, an end event.
    std::vector<std::tuple<std::uint64_t, bool, std::size_t>> events;
    for (const auto index : by_tile[tile]) {
      events.emplace_back(allocations[index].live_from, true, index);
      if (allocations[index].live_until != quarn_compiler::LIVE_TO_END) {
        events.emplace_back(allocations[index].live_until, false, index);
      }
    }
    // At equal phases, end events (false) sort before start events, so an allocation ending at
    // phase p frees its space for one starting at p.
    std::stable_sort(events.begin(), events.end(), [](const auto& left, const auto& right) {
      return std::tie(std::get<0>(left), std::get<1>(left)) <
             std::tie(std::get<0>(right), std::get<1>(right));
    });
    // Keyed by address and index, so active allocations at the same address stay distinct while
    // the map stays ordered by address.
    std::map<std::pair<std::uint32_t, std::size_t>, std::size_t> active;
    for (const auto& [phase, starts, index] : events) {
      const auto& a = allocations[index];
      const std::pair key{a.address, index};
      if (!starts) {
        active.erase(key);
        continue;
      }
      const Allocation* conflict = nullptr;
      // Active entries never overlap one another, so only the nearest lower and higher neighbours
      // need checking. With [0x100, 0x200) active, a new allocation at 0x180 hits its predecessor
      // because 0x200 > 0x180.
      const auto next = active.lower_bound(key);
      if (next != active.begin()) {
        const auto& previous = allocations[std::prev(next)->second];
        if (previous.address + previous.size > a.address) conflict = &previous;
      }
      if (conflict == nullptr && next != active.end() &&
          allocations[next->second].address < a.address + a.size) {
        conflict = &allocations[next->second];
      }
      if (conflict != nullptr) {
        const auto& b = *conflict;
        std::ostringstream text;
        text << "live tensors " << a.tensor.index << " (" << a.kind << "; "
             << usage(schedule, a.tensor) << ") and " << b.tensor.index << " (" << b.kind << "; "
             << usage(schedule, b.tensor) << ") overlap on tile " << a.tile << ": 0x" << std::hex
             << a.address << "..0x" << a.address + a.size << std::dec << " at phases "
             << a.live_from << ".." << a.live_until << " and 0x" << std::hex << b.address << "..0x"
             << b.address + b.size << std::dec << " at phases " << b.live_from << ".."
             << b.live_until;
        return failure(text);
      }
      active.emplace(key, index);
    }
  }
  return {};
}

}  // namespace quarn_reference
