#pragma once

// Overflow-aware arithmetic on unsigned addresses, sizes and indices. Every sum that can pass the
// top of its type goes through one of these helpers: either it saturates or the caller learns that
// it does not fit. Nothing here wraps silently.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace quarn {

// The message every narrowing failure reports.
inline constexpr std::string_view NARROWING_ERROR = "out of range integral type conversion attempted";

template <std::unsigned_integral T>
[[nodiscard]] constexpr bool is_power_of_two(T value) noexcept {
  return value != 0 && (value & (value - 1)) == 0;
}

// `left + right`, or nothing when the sum passes the maximum of `T`.
template <std::unsigned_integral T>
[[nodiscard]] constexpr std::optional<T> checked_add(T left, T right) noexcept {
  if (left > std::numeric_limits<T>::max() - right) return std::nullopt;
  return static_cast<T>(left + right);
}

// `left + right`, clamped to the maximum of `T`.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T saturating_add(T left, T right) noexcept {
  return checked_add(left, right).value_or(std::numeric_limits<T>::max());
}

// `left * right`, or nothing when the product passes the maximum of `T`.
template <std::unsigned_integral T>
[[nodiscard]] constexpr std::optional<T> checked_mul(T left, T right) noexcept {
  if (left != 0 && right > std::numeric_limits<T>::max() / left) return std::nullopt;
  return static_cast<T>(left * right);
}

// `left - right`, clamped at zero.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T saturating_sub(T left, T right) noexcept {
  return left > right ? static_cast<T>(left - right) : T{0};
}

// `value` converted to `To`, or nothing when it does not fit (report NARROWING_ERROR).
template <std::integral To, std::integral From>
[[nodiscard]] constexpr std::optional<To> narrow(From value) noexcept {
  if (!std::in_range<To>(value)) return std::nullopt;
  return static_cast<To>(value);
}

// The smallest multiple of `alignment` at or above `value`, or nothing when that multiple passes
// the maximum of `T`. REQUIRES: `alignment` is a power of two.
template <std::unsigned_integral T>
[[nodiscard]] constexpr std::optional<T> checked_align_up(T value, T alignment) noexcept {
  const T mask = static_cast<T>(alignment - 1);
  const auto bumped = checked_add(value, mask);
  if (!bumped) return std::nullopt;
  return static_cast<T>(*bumped & static_cast<T>(~mask));
}

// `value` with the bits below `alignment` cleared. REQUIRES: `alignment` is a power of two.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T align_down_pow2(T value, T alignment) noexcept {
  return static_cast<T>(value & static_cast<T>(~static_cast<T>(alignment - 1)));
}

}  // namespace quarn
