#pragma once

// The one half-open range type of the system: addresses, phases and steps are all [start, end).

#include <concepts>
#include <cstdint>
#include <ostream>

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
