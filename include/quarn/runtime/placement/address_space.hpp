#pragma once

// Free gaps of a tile-memory window after an arbitrary collection of reservations, with every
// reservation widened to whole granules. Reservations may overlap, touch, arrive in any order, be
// empty or reach outside the window; the answer is always the same sorted list of disjoint gaps.

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "quarn/arithmetic.hpp"
#include "quarn/range.hpp"

namespace quarn_runtime::placement {

// The smallest multiple of `alignment` at or above `value`, saturating: a rounding that would
// pass the 32-bit maximum yields the maximum with the low bits cleared, which lies below `value`
// (the planners round ends with `quarn::saturating_align_up` instead). Throws std::logic_error
// ("alignment must be a power of two") for any other alignment.
[[nodiscard]] constexpr std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment) {
  if (!quarn::is_power_of_two(alignment))
    throw std::logic_error("alignment must be a power of two");
  return quarn::align_down_pow2(quarn::saturating_align_up(value, alignment), alignment);
}

class AddressSpace {
 public:
  explicit AddressSpace(quarn::AddressRange bounds) : bounds_(bounds) {}

  // Records `range` unless it is empty or inverted, which is ignored without error.
  void reserve(quarn::AddressRange range);

  // `reserve` for each (start, end) pair of `ranges`, in order: any sequence of `AddressRange`,
  // `std::pair` or other two-field records.
  template <class Ranges>
  void reserve_all(const Ranges& ranges) {
    for (const auto& [start, end] : ranges) reserve(quarn::AddressRange{start, end});
  }

  // Free gaps of the window, ascending and disjoint, with every reservation widened outwards to
  // multiples of `granularity`; a reservation whose end would round past the 32-bit maximum covers
  // the top of the address space. The window's start is rounded up, and leaves no gap when that
  // passes the maximum; its end is never rounded, so only the last gap may end unaligned. Costs
  // a few linear passes over the r reservations (a radix sort of their starts).
  // REQUIRES: `granularity` is a power of two (throws std::invalid_argument otherwise).
  [[nodiscard]] std::vector<quarn::AddressRange> free_regions(std::uint32_t granularity) const;

  [[nodiscard]] quarn::AddressRange bounds() const noexcept { return bounds_; }
  // Every non-empty reservation in the order it was made, duplicates included.
  [[nodiscard]] const std::vector<quarn::AddressRange>& reserved() const noexcept {
    return reserved_;
  }

 private:
  quarn::AddressRange bounds_;
  std::vector<quarn::AddressRange> reserved_;
};

}  // namespace quarn_runtime::placement
