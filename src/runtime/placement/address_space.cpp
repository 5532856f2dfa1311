#include "quarn/runtime/placement/address_space.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include "quarn/arithmetic.hpp"

namespace quarn_runtime::placement {

namespace {

// Orders `ranges` by start, whose low `aligned_bits` bits are all zero, for the sweep of
// `free_regions`, which reads only the starts in order and the furthest end so far: ranges with
// equal starts may become one that reaches the furthest of their ends. Short lists use the
// comparison sort. Longer ones whose starts take fewer distinct values than there are ranges keep
// the furthest end per start in one array; the others go through a least-significant-digit radix
// sort of the starts relative to the smallest, in as many 11-bit digits as their spread needs.
// Either costs a few linear passes instead of r log r comparisons.
void order_by_start(std::vector<quarn::AddressRange>& ranges, unsigned aligned_bits) {
  constexpr std::size_t SHORT = 256;
  if (ranges.size() < SHORT) {
    std::ranges::sort(ranges, {}, &quarn::AddressRange::start);
    return;
  }
  const std::uint32_t lowest = std::ranges::min(ranges, {}, &quarn::AddressRange::start).start;
  const auto key = [&](const quarn::AddressRange& range) {
    return (range.start - lowest) >> aligned_bits;
  };
  const std::uint32_t spread = key(std::ranges::max(ranges, {}, &quarn::AddressRange::start));

  if (spread < ranges.size()) {
    // A non-empty range ends above 0, so 0 marks a start that no range has.
    std::vector<std::uint32_t> furthest(std::size_t{spread} + 1, 0);
    for (const auto& range : ranges) {
      auto& end = furthest[key(range)];
      end = std::max(end, range.end);
    }
    ranges.clear();
    for (std::uint32_t k = 0; k <= spread; ++k) {
      if (furthest[k] != 0) ranges.push_back({lowest + (k << aligned_bits), furthest[k]});
    }
    return;
  }

  constexpr unsigned DIGIT_BITS = 11;
  constexpr std::uint32_t DIGIT_MASK = (1U << DIGIT_BITS) - 1;
  std::vector<quarn::AddressRange> sorted(ranges.size());
  for (unsigned shift = 0; shift < 32 && (spread >> shift) != 0; shift += DIGIT_BITS) {
    const auto digit = [&](const quarn::AddressRange& range) {
      return (key(range) >> shift) & DIGIT_MASK;
    };
    std::array<std::size_t, DIGIT_MASK + 1> next{};
    for (const auto& range : ranges) ++next[digit(range)];
    std::size_t position = 0;
    for (auto& count : next) position += std::exchange(count, position);
    for (const auto& range : ranges) sorted[next[digit(range)]++] = range;
    ranges.swap(sorted);
  }
}

}  // namespace

void AddressSpace::reserve(quarn::AddressRange range) {
  if (range.start < range.end) reserved_.push_back(range);
}

std::vector<quarn::AddressRange> AddressSpace::free_regions(std::uint32_t granularity) const {
  if (!quarn::is_power_of_two(granularity)) {
    throw std::invalid_argument("free-region granularity must be a power of two");
  }
  std::vector<quarn::AddressRange> widened;
  widened.reserve(reserved_.size());
  for (const auto& range : reserved_) {
    widened.push_back({quarn::align_down_pow2(range.start, granularity),
                       quarn::saturating_align_up(range.end, granularity)});
  }
  // Only starts decide the sweep; equal starts may come in any order.
  order_by_start(widened, static_cast<unsigned>(std::countr_zero(granularity)));

  std::vector<quarn::AddressRange> gaps;
  const auto first = quarn::checked_align_up(bounds_.start, granularity);
  if (!first) return gaps;
  std::uint32_t cursor = *first;
  for (const auto& [start, end] : widened) {
    if (end <= cursor || start >= bounds_.end) continue;
    if (cursor < start) gaps.push_back({cursor, std::min(start, bounds_.end)});
    cursor = std::max(cursor, end);
  }
  if (cursor < bounds_.end) gaps.push_back({cursor, bounds_.end});
  return gaps;
}

}  // namespace quarn_runtime::placement
