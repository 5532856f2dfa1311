#pragma once

// One tile's allocations indexed by live phase range, for free-region searches that must see
// only the allocations live at the same time as the region sought.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "quarn/compiler/arena.hpp"
#include "quarn/compiler/error.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/range.hpp"

namespace quarn_runtime::detail {

// Answers `quarn_compiler::find_free_region_in_arenas` over one tile's allocations as they stand,
// and follows the address changes of the allocations it hands out regions to.
//
// Live ranges never change, only addresses do, so the phase side of the index is built once: the
// entries are sorted by `live_from` and cut into blocks of BLOCK entries, a max-tree over the
// blocks holds the largest `live_until` below each node, and each block knows the largest
// `live_until` of all blocks before it. An allocation takes part in a search for phases
// [from, until) exactly when `live_from < until` and `live_until > from` (the test of the plain
// search, which also decides the degenerate ranges), so the candidates are a prefix of the
// entries, of which the search scans, from the prefix's end leftwards, only the blocks that hold
// a `live_until` past `from`: it steps to the block before while that one passes, jumps a gap of
// blocks that do not through the tree, and stops where no block before passes. For n
// allocations of which k share the phases sought, a search costs at most
// O(log n + k (BLOCK + log n) + k log k), and O(log n + k + BLOCK + k log k) when those k sit in
// consecutive blocks, as the ones that start shortly before it do. The occupied list it builds
// from them is the one the plain search builds: the same clipped ranges, sorted and merged,
// handed to the same arena search. A search for one of the indexed allocations' own live range
// finds the end of the prefix from that allocation's entry, in O(log d) for the d entries between
// them instead of O(log n) scattered reads.
class LiveRangeIndex {
 public:
  // `allocations` are one tile's, in any order; positions in it name them.
  LiveRangeIndex(std::span<const quarn_compiler::Allocation> allocations,
                 std::span<const quarn_compiler::MemoryArena> arenas, std::uint32_t alignment);
  // The allocations `members` of `allocations` (one tile's, in any order); positions in
  // `members` name them.
  LiveRangeIndex(std::span<const quarn_compiler::Allocation> allocations,
                 std::span<const std::uint32_t> members,
                 std::span<const quarn_compiler::MemoryArena> arenas, std::uint32_t alignment);

  // The address the plain search would return for `size` bytes live in [live_from, live_until)
  // over the allocations at their current addresses, or its error.
  [[nodiscard]] std::expected<std::uint32_t, quarn_compiler::CompileError> find_free_region(
      std::uint32_t size, std::uint64_t live_from, std::uint64_t live_until);
  // The same search for `size` bytes live when the allocation at `position` is.
  [[nodiscard]] std::expected<std::uint32_t, quarn_compiler::CompileError> find_free_region_for(
      std::size_t position, std::uint32_t size);

  // The allocation at `position` now starts at `address`.
  void move(std::size_t position, std::uint32_t address);

 private:
  // What a search reads of an entry besides its start, which sits apart in `starts_` so that the
  // blocks scanned stay small.
  struct Entry {
    std::uint64_t live_until;
    std::uint32_t address;
    std::uint32_t size;
  };

  // The search over the entries [0, prefix) that start before `live_until`.
  std::expected<std::uint32_t, quarn_compiler::CompileError> search_prefix(std::size_t prefix,
                                                                           std::uint32_t size,
                                                                           std::uint64_t live_from);
  // The first entry that starts at or after `live_until`, sought outwards from entry `hint`.
  [[nodiscard]] std::size_t first_starting_from(std::uint64_t live_until, std::size_t hint) const;
  // The last block before `block` that holds a `live_until` past `live_from`; one must exist.
  [[nodiscard]] std::size_t previous_block_over(std::size_t block, std::uint64_t live_from) const;

  std::span<const quarn_compiler::MemoryArena> arenas_;
  std::uint32_t alignment_;
  quarn::AddressRange window_{};       // the arenas' overall [base, limit)
  std::vector<std::uint64_t> starts_;  // the entries' `live_from`, in order
  std::vector<Entry> entries_;         // by live_from, ties in allocation order
  std::vector<std::uint32_t> entry_of_position_;
  static constexpr std::size_t BLOCK = 16;
  // Implicit binary tree over the blocks of `entries_`: node 1 is the root, node i has children
  // 2i and 2i + 1, and leaf `leaves_ + b` stands for entries [b * BLOCK, (b + 1) * BLOCK). Each
  // node holds the largest `live_until` of the entries under it (0 under padding leaves, which no
  // search reaches).
  std::size_t leaves_ = 1;
  std::vector<std::uint64_t> max_until_;
  std::vector<std::uint64_t> max_before_;  // by block, the largest `live_until` of those before
  // Scratch buffers reused across searches.
  std::vector<std::uint64_t> keys_;  // occupied ranges, each as start << 32 | end
  std::vector<quarn::AddressRange> occupied_;
  std::vector<quarn::AddressRange> clipped_;
};

}  // namespace quarn_runtime::detail
