#pragma once

// The one half-open range type of the system: addresses, phases and steps are all [start, end).

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <ostream>
#include <vector>

namespace quarn {

template <std::unsigned_integral T>
struct Range {
  T start{};
  T end{};

  [[nodiscard]] constexpr bool empty() const noexcept { return start >= end; }
  // Length in units of `T`; 0 for an empty or inverted range.
  [[nodiscard]] constexpr T size() const noexcept {
    return empty() ? T{0} : static_cast<T>(end - start);
  }
  [[nodiscard]] constexpr bool contains(T value) const noexcept {
    return start <= value && value < end;
  }
  // Touching ranges do not overlap.
  [[nodiscard]] constexpr bool overlaps(const Range& other) const noexcept {
    return start < other.end && other.start < end;
  }

  friend constexpr bool operator==(const Range&, const Range&) = default;
  friend constexpr auto operator<=>(const Range&, const Range&) = default;
};

// `ranges`, sorted by (start, end), with every run of ranges that overlap or touch merged into one.
template <std::unsigned_integral T>
[[nodiscard]] std::vector<Range<T>> merge_sorted_ranges(const std::vector<Range<T>>& ranges) {
  std::vector<Range<T>> merged;
  merged.reserve(ranges.size());
  for (const auto& range : ranges) {
    if (!merged.empty() && range.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// `ranges` sorted by (start, end) and merged as by `merge_sorted_ranges`.
template <std::unsigned_integral T>
[[nodiscard]] std::vector<Range<T>> sort_and_merge_ranges(std::vector<Range<T>> ranges) {
  std::ranges::sort(ranges);
  return merge_sorted_ranges(ranges);
}

using AddressRange = Range<std::uint32_t>;
using PhaseRange = Range<std::uint64_t>;
using StepRange = Range<std::uint64_t>;

// Address ranges print as "[0x1500, 0x1f00)", wider ranges in decimal as "[3, 7)".
inline std::ostream& operator<<(std::ostream& out, const Range<std::uint32_t>& range) {
  const auto flags = out.flags();
  out << "[0x" << std::hex << range.start << ", 0x" << range.end << ')';
  out.flags(flags);
  return out;
}

inline std::ostream& operator<<(std::ostream& out, const Range<std::uint64_t>& range) {
  return out << '[' << range.start << ", " << range.end << ')';
}

}  // namespace quarn
