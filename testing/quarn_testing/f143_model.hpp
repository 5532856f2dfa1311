#pragma once

// An exact model of F143 encoding, independent of the codec: the exact value of every finite code
// as a double, the nearest code by magnitude with ties to the even code, saturation at 240 and
// NaN to 0x80. Comparisons are against exact midpoints, so the model never rounds.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quarn_testing {

// The magnitude of codes 0x00 .. 0x7F, ascending.
inline const std::array<double, 128>& f143_exact_magnitudes() {
  static const std::array<double, 128> magnitudes = [] {
    std::array<double, 128> values{};
    for (int code = 0; code < 128; ++code) {
      const int exponent = code >> 3;
      const int mantissa = code & 7;
      values[static_cast<std::size_t>(code)] = exponent == 0
                                                   ? std::ldexp(mantissa, -10)
                                                   : std::ldexp(1.0 + mantissa / 8.0, exponent - 8);
    }
    return values;
  }();
  return magnitudes;
}

// The byte of an exact value (a float, or a float times a power of two held in a double).
inline std::uint8_t f143_model_encode(double value) {
  if (std::isnan(value)) return 0x80;
  const std::uint8_t sign = std::signbit(value) ? 0x80 : 0x00;
  const double magnitude = std::fabs(value);
  const auto& codes = f143_exact_magnitudes();
  std::uint8_t code = 0x7F;
  if (magnitude < codes[0x7F]) {
    // codes[above - 1] <= magnitude < codes[above]
    const auto above = static_cast<std::size_t>(
        std::upper_bound(codes.begin(), codes.end(), magnitude) - codes.begin());
    const std::size_t below = above - 1;
    const double midpoint = (codes[below] + codes[above]) / 2;
    const bool up = magnitude > midpoint || (magnitude == midpoint && below % 2 == 1);
    code = static_cast<std::uint8_t>(up ? above : below);
  }
  return code == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(sign | code);
}

// Float patterns for sweeps: a stride through all 2^32 patterns, and the few patterns on either
// side of every code value and every midpoint between neighbouring codes, both signs.
inline std::vector<std::uint32_t> f143_sweep_patterns(std::uint32_t stride) {
  std::vector<std::uint32_t> patterns;
  for (std::uint64_t bits = 0; bits <= 0xFFFF'FFFFU; bits += stride) {
    patterns.push_back(static_cast<std::uint32_t>(bits));
  }
  const auto& codes = f143_exact_magnitudes();
  for (std::size_t code = 0; code < codes.size(); ++code) {
    std::vector<double> anchors{codes[code]};
    if (code + 1 < codes.size()) anchors.push_back((codes[code] + codes[code + 1]) / 2);
    for (const double anchor : anchors) {
      const auto centre = std::bit_cast<std::uint32_t>(static_cast<float>(anchor));
      for (std::uint32_t offset = 0; offset <= 8; ++offset) {
        for (const std::uint32_t sign : {0U, 0x8000'0000U}) {
          patterns.push_back((centre + offset - 4) | sign);
        }
      }
    }
  }
  return patterns;
}

}  // namespace quarn_testing
