/*
 * Formats fixed-point percentages, held as an integer count of units at a given number of
 * decimals, and rounds ratios to percent text. It also checks growth against such a limit.
 * Comparisons and rounding multiply in 128-bit integers, so no floating point reaches a result.
 */
#include "quarn/runtime/profile/percent.hpp"

#include <fmt/format.h>

#include <ostream>
#include <stdexcept>

namespace quarn_runtime {
namespace {

__extension__ using Wide = unsigned __int128;

// A plain loop of multiplications; an exponent above 19 wraps the 64-bit result.
constexpr std::uint64_t power_of_ten(int exponent) {
  std::uint64_t value = 1;
  for (int i = 0; i < exponent; ++i) value *= 10;
  return value;
}

// `value` in decimal; `value` < 10^38 always holds here.
std::string wide_text(Wide value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

}  // namespace

std::string percent_text(const Percent& percent) {
  const std::uint64_t scale = power_of_ten(percent.decimals);
  std::string text = fmt::format("{}", percent.units / scale);
  std::uint64_t fraction = percent.units % scale;
  if (fraction == 0) return text;
  int decimals = percent.decimals;
  // Trailing zeros are stripped. For example, units 1250 at 3 decimals give scale 1000, whole part
  // 1 and fraction 250, which becomes 25 with 2 decimals, so the text is 1.25.
  while (fraction % 10 == 0) {
    fraction /= 10;
    --decimals;
  }
  // The nested width pads the fraction back to the remaining decimals, so inner zeros survive:
  // units 1005 at 3 decimals give 1.005, not 1.5.
  return text + fmt::format(".{:0{}}", fraction, decimals);
}

std::ostream& operator<<(std::ostream& out, const Percent& percent) {
  return out << percent_text(percent) << '%';
}

bool grew_more_than(std::uint64_t before, std::uint64_t after, const Percent& limit) noexcept {
  if (after <= before) return false;
  // Any rise from a zero base counts as more than every limit.
  if (before == 0) return true;
  // (after - before) / before * 100 > units / 10^decimals, in integers: below 2^64 * 10^11 on the
  // left and 10^18 * 2^64 on the right.
  const Wide left = Wide{after - before} * 100 * power_of_ten(limit.decimals);
  const Wide right = Wide{limit.units} * before;
  return left > right;
}

std::string rounded_percent(std::uint64_t part, std::uint64_t whole, int decimals) {
  if (whole == 0 || decimals < 0 || decimals > 4) {
    throw std::logic_error("a rounded percent needs a whole above 0 and 0 to 4 decimals");
  }
  const std::uint64_t scale = power_of_ten(decimals);
  // part * 100 * 10^decimals < 2^64 * 10^6: exact in 128 bits.
  const Wide scaled = Wide{part} * 100 * scale;
  // Rounds half up. For example, part 1, whole 8 and 0 decimals give scaled 100, so units is 12
  // with remainder 4; since 4 * 2 >= 8, units becomes 13.
  Wide units = scaled / whole;
  if ((scaled % whole) * 2 >= whole) ++units;
  std::string text = wide_text(units / scale);
  if (decimals > 0) {
    text += fmt::format(".{:0{}}", static_cast<std::uint64_t>(units % scale), decimals);
  }
  return text;
}

std::string rounded_change_percent(std::uint64_t before, std::uint64_t after, int decimals) {
  const bool grew = after >= before;
  const std::string magnitude =
      rounded_percent(grew ? after - before : before - after, before, decimals);
  // A magnitude made only of zeros and points, such as 0.00, is returned without a sign.
  if (magnitude.find_first_not_of("0.") == std::string::npos) return magnitude;
  return (grew ? "+" : "-") + magnitude;
}

}  // namespace quarn_runtime
