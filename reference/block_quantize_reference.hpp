#pragma once

// Bulk F143 block quantization as the plain scalar loop: for each block, the block's scale from
// `f143_block_scale`, then `f143_from_f32` for each value; dequantization is `f143_to_f32` per
// byte. This is the definition the bulk functions must reproduce bit for bit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quarn/runtime/blocked_data/block_quantize.hpp"
#include "quarn/runtime/blocked_data/f143.hpp"

namespace quarn_reference {

struct QuantizedBlocks {
  std::vector<std::uint8_t> bytes;
  std::vector<std::int8_t> scales;
};

// Into buffers sized as for `quantize_f143_blocks`.
// REQUIRES: `block_size` is non-zero; `bytes` and `scales` have the sizes the bulk function checks.
inline void quantize_f143_blocks(std::span<const float> values, std::size_t block_size,
                                 std::span<std::uint8_t> bytes, std::span<std::int8_t> scales) {
  namespace bd = quarn_runtime::blocked_data;
  for (std::size_t start = 0, block = 0; start < values.size(); start += block_size, ++block) {
    const auto count = std::min(block_size, values.size() - start);
    const std::int8_t scale = bd::f143_block_scale(values.subspan(start, count));
    scales[block] = scale;
    for (std::size_t i = start; i < start + count; ++i)
      bytes[i] = bd::f143_from_f32(values[i], scale);
  }
}

// REQUIRES: `block_size` is non-zero.
inline QuantizedBlocks quantize_f143_blocks(std::span<const float> values, std::size_t block_size) {
  QuantizedBlocks result{
      .bytes = std::vector<std::uint8_t>(values.size()),
      .scales = std::vector<std::int8_t>(
          quarn_runtime::blocked_data::f143_block_count(values.size(), block_size))};
  quantize_f143_blocks(values, block_size, result.bytes, result.scales);
  return result;
}

// REQUIRES: `block_size` is non-zero, `scales` holds one scale per block of `bytes`, and `values`
// is as long as `bytes`.
inline void dequantize_f143_blocks(std::span<const std::uint8_t> bytes,
                                   std::span<const std::int8_t> scales, std::size_t block_size,
                                   std::span<float> values) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    values[i] = quarn_runtime::blocked_data::f143_to_f32(bytes[i], scales[i / block_size]);
  }
}

// REQUIRES: `block_size` is non-zero and `scales` holds one scale per block of `bytes`.
inline std::vector<float> dequantize_f143_blocks(std::span<const std::uint8_t> bytes,
                                                 std::span<const std::int8_t> scales,
                                                 std::size_t block_size) {
  std::vector<float> values(bytes.size());
  dequantize_f143_blocks(bytes, scales, block_size, values);
  return values;
}

}  // namespace quarn_reference
