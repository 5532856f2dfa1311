#pragma once

// The gap index behind the best-fit packers, and the range merge their results share.

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "quarn/range.hpp"

namespace quarn_runtime::detail {

// Free gaps indexed by usable length (the bytes from the aligned start to the end). The tightest
// gap for a size is the first entry at or above it; entries of equal length order by gap position,
// so the earliest gap wins ties.
class BestFitGaps {
 public:
  BestFitGaps(std::vector<quarn::AddressRange> gaps, std::uint32_t alignment);

  // Address of `size` bytes at the aligned start of the tightest gap, which then starts after
  // them; nothing when no gap holds them.
  [[nodiscard]] std::optional<std::uint32_t> take(std::uint32_t size);

  // Total length of the current gaps and the longest of them.
  [[nodiscard]] std::uint64_t free_bytes() const noexcept;
  [[nodiscard]] std::uint32_t largest_gap() const noexcept;

 private:
  void index(std::size_t position);

  std::vector<quarn::AddressRange> gaps_;
  std::uint32_t alignment_;
  std::set<std::pair<std::uint32_t, std::size_t>> by_length_;  // (usable length, position)
};

// Sorts `ranges` ascending and merges ranges that overlap or touch.
[[nodiscard]] std::vector<quarn::AddressRange> sort_and_merge(
    std::vector<quarn::AddressRange> ranges);

}  // namespace quarn_runtime::detail
