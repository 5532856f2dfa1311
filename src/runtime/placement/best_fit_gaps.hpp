#pragma once

// The gap index behind the best-fit packers.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "quarn/range.hpp"

namespace quarn_runtime::detail {

// Free gaps indexed by usable length (the bytes from the aligned start to the end). The tightest
// gap for a size is the first entry at or above it; entries of equal length order by gap position,
// so the earliest gap wins ties. Each placement costs a binary search plus a shift of the entries
// the shrunken gap passes: O(g) in the worst case for g gaps, far less in practice.
class BestFitGaps {
 public:
  struct Placement {
    std::uint32_t address;
    std::uint32_t gap;  // position in the gap list
  };

  BestFitGaps(std::vector<quarn::AddressRange> gaps, std::uint32_t alignment);

  // `size` bytes at the aligned start of the tightest gap, which then starts after them; nothing
  // when no gap holds them.
  [[nodiscard]] std::optional<Placement> take(std::uint32_t size);

  // Total length of the current gaps and the longest of them.
  [[nodiscard]] std::uint64_t free_bytes() const noexcept;
  [[nodiscard]] std::uint32_t largest_gap() const noexcept;
  [[nodiscard]] std::uint32_t gap_count() const noexcept {
    return static_cast<std::uint32_t>(gaps_.size());
  }
  // Whether the gaps were given ascending and disjoint, so that placements ordered by gap and,
  // within a gap, by time are ordered by address.
  [[nodiscard]] bool ascending() const noexcept { return ascending_; }

 private:
  // Bytes from the aligned start of `gap` to its end; nothing when the start cannot be aligned
  // inside it.
  [[nodiscard]] std::optional<std::uint32_t> usable_length(const quarn::AddressRange& gap) const;

  std::vector<quarn::AddressRange> gaps_;
  std::uint32_t alignment_;
  bool ascending_ = true;
  // (usable length << 32 | position) of every gap that can hold something, ascending. A flat
  // sorted array: lookups are binary searches and a shrinking gap shifts only the entries it
  // passes, which beats a node-based tree at the gap counts of one tile.
  std::vector<std::uint64_t> by_length_;
};

}  // namespace quarn_runtime::detail
