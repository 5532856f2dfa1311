#include "live_range_index.hpp"

#include <algorithm>
#include <bit>
#include <numeric>

#include "quarn/arithmetic.hpp"

namespace quarn_runtime::detail {

using quarn_compiler::Allocation;
using quarn_compiler::CompileError;
using quarn_compiler::MemoryArena;

LiveRangeIndex::LiveRangeIndex(std::span<const Allocation> allocations,
                               std::span<const MemoryArena> arenas, std::uint32_t alignment)
    : arenas_(arenas), alignment_(alignment) {
  if (!arenas.empty()) {
    window_ = {std::ranges::min(arenas, {}, &MemoryArena::base).base,
               std::ranges::max(arenas, {}, &MemoryArena::limit).limit};
  }
  std::vector<std::uint32_t> order(allocations.size());
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::ranges::stable_sort(order, {},
                           [&](std::uint32_t position) { return allocations[position].live_from; });
  entries_.reserve(order.size());
  entry_of_position_.resize(order.size());
  for (const auto position : order) {
    const auto& allocation = allocations[position];
    entry_of_position_[position] = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back({.live_from = allocation.live_from,
                        .live_until = allocation.live_until,
                        .address = allocation.address,
                        .size = allocation.size});
  }
  leaves_ = std::bit_ceil(std::max<std::size_t>((entries_.size() + BLOCK - 1) / BLOCK, 1));
  max_until_.assign(2 * leaves_, 0);
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    auto& block = max_until_[leaves_ + e / BLOCK];
    block = std::max(block, entries_[e].live_until);
  }
  for (std::size_t node = leaves_ - 1; node >= 1; --node) {
    max_until_[node] = std::max(max_until_[2 * node], max_until_[2 * node + 1]);
  }
}

std::expected<std::uint32_t, CompileError> LiveRangeIndex::find_free_region(
    std::uint32_t size, std::uint64_t live_from, std::uint64_t live_until) {
  if (arenas_.empty()) {
    return std::unexpected(CompileError::memory("allocation requires an SRAM arena"));
  }
  // Entries [0, prefix) start before `live_until`; of those, the ones still live after
  // `live_from` are in the blocks under the prefix whose `live_until` passes it.
  const auto prefix = static_cast<std::size_t>(
      std::ranges::lower_bound(entries_, live_until, {}, &Entry::live_from) - entries_.begin());
  occupied_.clear();
  pending_.clear();
  if (prefix > 0) pending_.push_back({.node = 1, .first = 0, .count = leaves_});
  while (!pending_.empty()) {
    const auto [node, first, count] = pending_.back();
    pending_.pop_back();
    if (first * BLOCK >= prefix || max_until_[node] <= live_from) continue;
    if (count == 1) {
      const auto end = std::min(prefix, (first + 1) * BLOCK);
      for (std::size_t e = first * BLOCK; e < end; ++e) {
        const auto& entry = entries_[e];
        if (entry.live_until <= live_from) continue;
        const quarn::AddressRange part{
            std::max(entry.address, window_.start),
            std::min(quarn::saturating_add(entry.address, entry.size), window_.end)};
        if (!part.empty()) occupied_.push_back(part);
      }
      continue;
    }
    const auto half = count / 2;
    // Left child last, so that it is visited first.
    pending_.push_back({.node = 2 * node + 1, .first = first + half, .count = half});
    pending_.push_back({.node = 2 * node, .first = first, .count = half});
  }
  std::ranges::sort(occupied_);
  // Merged in place as `quarn::merge_sorted_ranges` merges.
  std::size_t merged = 0;
  for (const auto& range : occupied_) {
    if (merged > 0 && range.start <= occupied_[merged - 1].end) {
      occupied_[merged - 1].end = std::max(occupied_[merged - 1].end, range.end);
    } else {
      occupied_[merged++] = range;
    }
  }
  occupied_.resize(merged);
  return quarn_compiler::allocate_from_occupied_arenas(occupied_, size, arenas_, alignment_);
}

void LiveRangeIndex::move(std::size_t position, std::uint32_t address) {
  entries_[entry_of_position_[position]].address = address;
}

}  // namespace quarn_runtime::detail
