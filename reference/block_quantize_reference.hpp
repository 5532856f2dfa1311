#pragma once

// Bulk F143 block quantization as the plain scalar loop: for each block, the block's scale from
// `f143_block_scale`, then `f143_from_f32` for each value; dequantization is `f143_to_f32` per
// byte. This is the definition the bulk functions must reproduce bit for bit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quarn/runtime/blocked_data/f143.hpp"

namespace quarn_reference {

struct QuantizedBlocks {
  std::vector<std::uint8_t> bytes;
  std::vector<std::int8_t> scales;
};

// REQUIRES: `block_size` is non-zero.
inline QuantizedBlocks quantize_f143_blocks(std::span<const float> values, std::size_t block_size) {
  namespace bd = quarn_runtime::blocked_data;
  QuantizedBlocks result;
  result.bytes.reserve(values.size());
  for (std::size_t start = 0; start < values.size(); start += block_size) {
    const auto block = values.subspan(start, std::min(block_size, values.size() - start));
    const std::int8_t scale = bd::f143_block_scale(block);
    result.scales.push_back(scale);
    for (const float value : block) result.bytes.push_back(bd::f143_from_f32(value, scale));
  }
  return result;
}

// REQUIRES: `block_size` is non-zero and `scales` holds one scale per block of `bytes`.
inline std::vector<float> dequantize_f143_blocks(std::span<const std::uint8_t> bytes,
                                                 std::span<const std::int8_t> scales,
                                                 std::size_t block_size) {
  std::vector<float> values;
  values.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    values.push_back(quarn_runtime::blocked_data::f143_to_f32(bytes[i], scales[i / block_size]));
  }
  return values;
}

}  // namespace quarn_reference
