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
// entries are sorted by `live_from` and cut into blocks of BLOCK entries, and a max-tree over the
// blocks holds the largest `live_until` below each node. An allocation takes part in a search for
// phases [from, until) exactly when `live_from < until` and `live_until > from` (the test of the
// plain search, which also decides the degenerate ranges), so the candidates are a prefix of the
// entries, of which the search scans only the blocks the tree says hold a `live_until` past
// `from`, never descending into a subtree whose maximum is too small. A search therefore costs
// O(log n + k (log n / BLOCK + 1) + k log k) for n allocations of which k share its phases, and
// the occupied list it builds from them is the one the plain search builds: the same clipped
// ranges, sorted and merged, handed to the same arena search.
class LiveRangeIndex {
 public:
  // `allocations` are one tile's, in any order; positions in it name them in `move`.
  LiveRangeIndex(std::span<const quarn_compiler::Allocation> allocations,
                 std::span<const quarn_compiler::MemoryArena> arenas, std::uint32_t alignment);

  // The address the plain search would return for `size` bytes live in [live_from, live_until)
  // over the allocations at their current addresses, or its error.
  [[nodiscard]] std::expected<std::uint32_t, quarn_compiler::CompileError> find_free_region(
      std::uint32_t size, std::uint64_t live_from, std::uint64_t live_until);

  // The allocation at `position` now starts at `address`.
  void move(std::size_t position, std::uint32_t address);

 private:
  struct Entry {
    std::uint64_t live_from;
    std::uint64_t live_until;
    std::uint32_t address;
    std::uint32_t size;
  };

  std::span<const quarn_compiler::MemoryArena> arenas_;
  std::uint32_t alignment_;
  quarn::AddressRange window_{};  // the arenas' overall [base, limit)
  std::vector<Entry> entries_;    // by live_from, ties in allocation order
  std::vector<std::uint32_t> entry_of_position_;
  static constexpr std::size_t BLOCK = 16;
  // Implicit binary tree over the blocks of `entries_`: node 1 is the root, node i has children
  // 2i and 2i + 1, and leaf `leaves_ + b` stands for entries [b * BLOCK, (b + 1) * BLOCK). Each
  // node holds the largest `live_until` of the entries under it (0 under padding leaves, which no
  // search reaches).
  std::size_t leaves_ = 1;
  std::vector<std::uint64_t> max_until_;
  // A subtree still to visit: its node and the blocks [first, first + count) under it.
  struct Subtree {
    std::size_t node;
    std::size_t first;
    std::size_t count;
  };
  // Scratch buffers reused across searches.
  std::vector<quarn::AddressRange> occupied_;
  std::vector<Subtree> pending_;
};

}  // namespace quarn_runtime::detail
