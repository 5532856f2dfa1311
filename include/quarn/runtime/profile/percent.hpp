#pragma once

// Percentages computed exactly from cycle counts: thresholds as the user wrote them in decimal,
// and ratios of counts rounded on their exact decimal value, never on a binary double's.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace quarn_runtime {

// `units` / 10^`decimals` percent, exactly: 0.3 is {3, 1}, 2.996 is {2996, 3}.
struct Percent {
  // The most decimals and the largest whole part a threshold may have, so that every comparison
  // fits 128-bit arithmetic.
  static constexpr std::uint8_t MAX_DECIMALS = 9;
  static constexpr std::uint64_t MAX_WHOLE = 1'000'000'000;

  std::uint64_t units{};
  std::uint8_t decimals{};

  friend bool operator==(const Percent&, const Percent&) = default;
};

// The shortest decimal text of `percent`: "0.3", "2", "2.996".
[[nodiscard]] std::string percent_text(const Percent& percent);

std::ostream& operator<<(std::ostream& out, const Percent& percent);

// Whether `after` exceeds `before` by more than `limit` percent of `before`, exactly: 1,000 to
// 1,003 grew by 0.3%, not more than 0.3%. Any growth from 0 does; no change never does.
// REQUIRES: `limit.decimals` <= MAX_DECIMALS and its whole part <= MAX_WHOLE.
[[nodiscard]] bool grew_more_than(std::uint64_t before, std::uint64_t after,
                                  const Percent& limit) noexcept;

// `part` in percent of `whole`, rounded to `decimals` decimals (0 to 4) on its exact value, half
// away from zero: 1 of 32 is "3.13" at two decimals, 1 of 20,000 is "0.01". REQUIRES: `whole` > 0.
[[nodiscard]] std::string rounded_percent(std::uint64_t part, std::uint64_t whole, int decimals);

// `rounded_percent` of the change from `before` to `after`, with its sign ("+3.13", "-0.50"), and
// without one when it rounds to zero ("0.00"). REQUIRES: `before` > 0.
[[nodiscard]] std::string rounded_change_percent(std::uint64_t before, std::uint64_t after,
                                                 int decimals);

}  // namespace quarn_runtime
