#pragma once

// Overflow-aware arithmetic on unsigned addresses, sizes and indices. Every sum that can pass the
// top of its type goes through one of these helpers: either it saturates or the caller learns that
// it does not fit. Nothing here wraps silently.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace quarn {

// The message every narrowing failure reports.
inline constexpr std::string_view NARROWING_ERROR =
    "out of range integral type conversion attempted";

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
  if (right != 0 && left > std::numeric_limits<T>::max() / right) return std::nullopt;
  return static_cast<T>(left * right);
}

// `numerator / denominator` rounded up, without overflow. Throws std::logic_error ("division by
// zero") when `denominator` is 0.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T div_ceil(T numerator, T denominator) {
  if (denominator == 0) throw std::logic_error("division by zero");
  return static_cast<T>(numerator / denominator + (numerator % denominator != 0 ? 1 : 0));
}

// `value` converted to `To`, or nothing when it does not fit (report NARROWING_ERROR).
template <std::integral To, std::integral From>
[[nodiscard]] constexpr std::optional<To> narrow(From value) noexcept {
  if (!std::in_range<To>(value)) return std::nullopt;
  return static_cast<To>(value);
}

// The smallest multiple of `alignment` at or above `value`, or nothing when that multiple passes
// the maximum of `T`. Any positive alignment, not only powers of two; throws std::logic_error
// ("alignment must be non-zero") for alignment 0.
template <std::unsigned_integral T>
[[nodiscard]] constexpr std::optional<T> checked_align_up(T value, T alignment) {
  if (alignment == 0) throw std::logic_error("alignment must be non-zero");
  const T remainder = is_power_of_two(alignment) ? static_cast<T>(value & (alignment - 1))
                                                 : static_cast<T>(value % alignment);
  if (remainder == 0) return value;
  return checked_add(value, static_cast<T>(alignment - remainder));
}

// `checked_align_up`, clamped to the maximum of `T` (which is then not a multiple of `alignment`)
// when the multiple passes it, so it never lands below `value`; an end rounded this way covers up
// to the top of the address space. Throws std::logic_error for alignment 0.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T saturating_align_up(T value, T alignment) {
  return checked_align_up(value, alignment).value_or(std::numeric_limits<T>::max());
}

// `value` with the bits below `alignment` cleared. Throws std::logic_error ("alignment must be a
// power of two") for any other alignment.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T align_down_pow2(T value, T alignment) {
  if (!is_power_of_two(alignment)) throw std::logic_error("alignment must be a power of two");
  return static_cast<T>(value & static_cast<T>(~static_cast<T>(alignment - 1)));
}

}  // namespace quarn
