#include "quarn/runtime/placement/address_space.hpp"

#include <algorithm>
#include <stdexcept>

#include "quarn/arithmetic.hpp"

namespace quarn_runtime::placement {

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
  std::ranges::sort(widened, {}, &quarn::AddressRange::start);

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
