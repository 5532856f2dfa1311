#include "live_range_index.hpp"

#include <algorithm>
#include <bit>
#include <numeric>

#include "quarn/arithmetic.hpp"

namespace quarn_runtime::detail {

using quarn_compiler::Allocation;
using quarn_compiler::CompileError;
using quarn_compiler::MemoryArena;

namespace {

std::vector<std::uint32_t> every_position(std::size_t count) {
  std::vector<std::uint32_t> positions(count);
  std::iota(positions.begin(), positions.end(), std::uint32_t{0});
  return positions;
}

}  // namespace

LiveRangeIndex::LiveRangeIndex(std::span<const Allocation> allocations,
                               std::span<const MemoryArena> arenas, std::uint32_t alignment)
    : LiveRangeIndex(allocations, every_position(allocations.size()), arenas, alignment) {}

LiveRangeIndex::LiveRangeIndex(std::span<const Allocation> allocations,
                               std::span<const std::uint32_t> members,
                               std::span<const MemoryArena> arenas, std::uint32_t alignment)
    : arenas_(arenas), alignment_(alignment) {
  if (!arenas.empty()) {
    window_ = {std::ranges::min(arenas, {}, &MemoryArena::base).base,
               std::ranges::max(arenas, {}, &MemoryArena::limit).limit};
  }
  auto live_from = [&](std::uint32_t position) { return allocations[members[position]].live_from; };
  std::vector<std::uint32_t> order(members.size());
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  if (!std::ranges::is_sorted(order, {}, live_from)) std::ranges::stable_sort(order, {}, live_from);
  starts_.reserve(order.size());
  entries_.reserve(order.size());
  entry_of_position_.resize(order.size());
  for (const auto position : order) {
    const auto& allocation = allocations[members[position]];
    entry_of_position_[position] = static_cast<std::uint32_t>(entries_.size());
    starts_.push_back(allocation.live_from);
    entries_.push_back({.live_until = allocation.live_until,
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
  max_before_.assign(leaves_, 0);
  for (std::size_t block = 1; block < leaves_; ++block) {
    max_before_[block] = std::max(max_before_[block - 1], max_until_[leaves_ + block - 1]);
  }
}

std::expected<std::uint32_t, CompileError> LiveRangeIndex::find_free_region(
    std::uint32_t size, std::uint64_t live_from, std::uint64_t live_until) {
  const auto prefix =
      static_cast<std::size_t>(std::ranges::lower_bound(starts_, live_until) - starts_.begin());
  return search_prefix(prefix, size, live_from);
}

std::expected<std::uint32_t, CompileError> LiveRangeIndex::find_free_region_for(
    std::size_t position, std::uint32_t size) {
  const auto entry = entry_of_position_[position];
  return search_prefix(first_starting_from(entries_[entry].live_until, entry), size,
                       starts_[entry]);
}

std::size_t LiveRangeIndex::first_starting_from(std::uint64_t live_until, std::size_t hint) const {
  const auto starts_before = [&](std::size_t e) { return starts_[e] < live_until; };
  // The answer is in [low, high]; steps double away from the hint until they pass it.
  std::size_t low = 0;
  std::size_t high = entries_.size();
  std::size_t step = 1;
  if (hint < entries_.size() && starts_before(hint)) {
    low = hint + 1;
    while (low + step - 1 < high && starts_before(low + step - 1)) {
      low += step;
      step *= 2;
    }
    high = std::min(high, low + step - 1);
  } else {
    high = std::min(hint, high);
    while (high >= step && !starts_before(high - step)) {
      high -= step;
      step *= 2;
    }
    if (high >= step) low = high - step + 1;
  }
  const auto first = starts_.begin() + static_cast<std::ptrdiff_t>(low);
  const auto last = starts_.begin() + static_cast<std::ptrdiff_t>(high);
  return static_cast<std::size_t>(std::ranges::lower_bound(first, last, live_until) -
                                  starts_.begin());
}

std::expected<std::uint32_t, CompileError> LiveRangeIndex::search_prefix(std::size_t prefix,
                                                                         std::uint32_t size,
                                                                         std::uint64_t live_from) {
  if (arenas_.empty()) {
    return std::unexpected(CompileError::memory("allocation requires an SRAM arena"));
  }
  // Entries [0, prefix) start before the range's end; of those, the ones still live after
  // `live_from` are in the blocks under the prefix whose `live_until` passes it. The blocks are
  // visited from the prefix's end leftwards, since entries that start just before the range are
  // the likeliest to share it: a run of such blocks is read one after the other, a gap is jumped
  // through the tree, and the walk ends where no block further left holds an entry that passes.
  keys_.clear();
  if (prefix > 0) {
    auto block = (prefix - 1) / BLOCK;
    while (true) {
      // Every entry's clipped range is written and kept only when it is live and not empty,
      // which costs no branch on what the entries hold.
      const auto first = block * BLOCK;
      const auto last = std::min(prefix, first + BLOCK);
      auto kept = keys_.size();
      keys_.resize(kept + (last - first));
      for (std::size_t e = first; e < last; ++e) {
        const auto& entry = entries_[e];
        const auto start = std::max(entry.address, window_.start);
        const auto end = std::min(quarn::saturating_add(entry.address, entry.size), window_.end);
        keys_[kept] = (std::uint64_t{start} << 32) | end;
        kept += static_cast<std::size_t>((entry.live_until > live_from) & (start < end));
      }
      keys_.resize(kept);
      if (block == 0 || max_before_[block] <= live_from) break;
      block = previous_block_over(block, live_from);
    }
  }
  // Sorted as (start, end) pairs are, then merged as `quarn::merge_sorted_ranges` merges.
  std::ranges::sort(keys_);
  occupied_.clear();
  for (const auto key : keys_) {
    const quarn::AddressRange range{static_cast<std::uint32_t>(key >> 32),
                                    static_cast<std::uint32_t>(key)};
    if (!occupied_.empty() && range.start <= occupied_.back().end) {
      occupied_.back().end = std::max(occupied_.back().end, range.end);
    } else {
      occupied_.push_back(range);
    }
  }
  return quarn_compiler::fit_in_occupied_arenas(occupied_, size, arenas_, alignment_, clipped_);
}

std::size_t LiveRangeIndex::previous_block_over(std::size_t block, std::uint64_t live_from) const {
  auto node = leaves_ + block;
  if (max_until_[node - 1] > live_from) return block - 1;
  // Up to the lowest ancestor whose left neighbour on its level passes, then down that
  // neighbour's rightmost passing path.
  while (node > 1 && ((node & 1) == 0 || max_until_[node - 1] <= live_from)) node >>= 1;
  if (node <= 1) return 0;  // none passes; `max_before_` rules this out
  --node;
  while (node < leaves_) node = max_until_[2 * node + 1] > live_from ? 2 * node + 1 : 2 * node;
  return node - leaves_;
}

void LiveRangeIndex::move(std::size_t position, std::uint32_t address) {
  entries_[entry_of_position_[position]].address = address;
}

}  // namespace quarn_runtime::detail
