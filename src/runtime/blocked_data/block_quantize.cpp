/*
 * Checks buffer sizes for F143 block quantization and decoding, then hands valid calls to the
 * loops in detail that are picked at run time. It also holds the portable scalar loops that the
 * single-lane target calls. Each block of block_size values shares one int8 power-of-two scale,
 * and each value becomes one byte. So the byte and value spans must match in length, and the scale
 * span must hold exactly one entry per block. Float16 and BFloat16 inputs pass the same checks and
 * also get a float scratch buffer from with_scratch.
 */
#include "quarn/runtime/blocked_data/block_quantize.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

#include "runtime/blocked_data/block_quantize_simd.hpp"
#include "runtime/blocked_data/f143_bits.hpp"

namespace quarn_runtime::blocked_data {

namespace {

// Succeeds with the block count only when block_size is non-zero and the scale span holds exactly
// f143_block_count entries. Too few and too many both fail, and the message names both counts.
Result<std::size_t> checked_block_count(std::size_t value_count, std::size_t block_size,
                                        std::size_t scale_count) {
  if (block_size == 0) return fail("F143 block size must be non-zero");
  const std::size_t blocks = f143_block_count(value_count, block_size);
  if (scale_count != blocks) {
    return fail(
        fmt::format("F143 scale buffer holds {} entries for {} blocks", scale_count, blocks));
  }
  return blocks;
}

// The 16-bit overloads widen or narrow through a float buffer of this many values on the stack,
// a whole number of blocks at a time; a longer block takes a buffer of its own on the heap.
constexpr std::size_t HALF_CHUNK = 4096;

// Calls `run` with a scratch buffer of at least min(block_size, value_count) floats.
template <class Run>
void with_scratch(std::size_t value_count, std::size_t block_size, const Run& run) {
  // A block of up to HALF_CHUNK floats always fits the stack buffer, even when there are fewer
  // values. Above that, the heap buffer is cut to the value count: a block size of 8192 with 5000
  // values allocates 5000 floats.
  if (block_size <= HALF_CHUNK) {
    alignas(64) std::array<float, HALF_CHUNK> scratch;
    run(std::span<float>(scratch));
    return;
  }
  const std::size_t size = std::min(block_size, value_count);
  // Left uninitialized, because the 16-bit loops write each chunk into the scratch before reading
  // it.
  const auto scratch = std::make_unique_for_overwrite<float[]>(size);
  run(std::span<float>(scratch.get(), size));
}

template <class Half>
Result<void> quantize_half_blocks(std::span<const Half> values, std::size_t block_size,
                                  std::span<std::uint8_t> bytes, std::span<std::int8_t> scales) {
  const auto blocks = checked_block_count(values.size(), block_size, scales.size());
  if (!blocks) return std::unexpected(blocks.error());
  // One byte per value, so the spans must match in length exactly.
  if (bytes.size() != values.size()) {
    return fail(fmt::format("F143 byte buffer holds {} entries for {} values", bytes.size(),
                            values.size()));
  }
  with_scratch(values.size(), block_size, [&](std::span<float> scratch) {
    detail::quantize_blocks(values, block_size, bytes, scales, scratch);
  });
  return {};
}

template <class Half>
Result<void> dequantize_half_blocks(std::span<const std::uint8_t> bytes,
                                    std::span<const std::int8_t> scales, std::size_t block_size,
                                    std::span<Half> values) {
  // Here the byte span sets the count of values and blocks, and the value span must match it.
  const auto blocks = checked_block_count(bytes.size(), block_size, scales.size());
  if (!blocks) return std::unexpected(blocks.error());
  if (values.size() != bytes.size()) {
    return fail(fmt::format("F143 value buffer holds {} entries for {} bytes", values.size(),
                            bytes.size()));
  }
  with_scratch(values.size(), block_size, [&](std::span<float> scratch) {
    detail::dequantize_blocks(bytes, scales, block_size, values, scratch);
  });
  return {};
}

// One block, for CPUs without a wider instruction set. The maximum pass vectorizes; the encoding
// computes table indices for a chunk in a vectorized pass, then looks the bytes up.
std::int8_t quantize_block(const float* values, std::size_t count, std::uint8_t* bytes) noexcept {
  // Magnitude bits of non-negative floats order as their values do, so an integer maximum finds
  // the largest magnitude. Non-finite values add nothing, and a block of zeros keeps maximum 0.
  std::int32_t maximum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    maximum = std::max(maximum, detail::finite_magnitude_bits(values[i]));
  }
  const std::int8_t scale = detail::scale_of_maximum_bits(maximum);
  // Each value is divided by 2^scale before encoding, and the decoder multiplies by
  // exact_pow2(scale) to undo it.
  const float multiplier = detail::exact_pow2(-scale);
  constexpr std::size_t CHUNK = 64;
  std::array<std::uint16_t, CHUNK> indices;
  for (std::size_t start = 0; start < count; start += CHUNK) {
    // The last chunk may be short: a block of 100 values runs as chunks of 64 and 36.
    const std::size_t length = std::min(CHUNK, count - start);
    for (std::size_t i = 0; i < length; ++i) {
      indices[i] = static_cast<std::uint16_t>(
          detail::encoding_index(std::bit_cast<std::uint32_t>(values[start + i] * multiplier)));
    }
    for (std::size_t i = 0; i < length; ++i) bytes[start + i] = detail::ENCODED[indices[i]];
  }
  return scale;
}

}  // namespace

namespace detail {

void quantize_blocks_portable(std::span<const float> values, std::size_t block_size,
                              std::span<std::uint8_t> bytes,
                              std::span<std::int8_t> scales) noexcept {
  // One pass per scale entry, and the last block may be partial. With three scale entries for 10
  // values and block size 4, the blocks start at 0, 4 and 8 and hold 4, 4 and 2 values.
  for (std::size_t block = 0; block < scales.size(); ++block) {
    const std::size_t start = block * block_size;
    const std::size_t count = std::min(block_size, values.size() - start);
    scales[block] = quantize_block(values.data() + start, count, bytes.data() + start);
  }
}

void dequantize_blocks_portable(std::span<const std::uint8_t> bytes,
                                std::span<const std::int8_t> scales, std::size_t block_size,
                                std::span<float> values) noexcept {
  for (std::size_t block = 0; block < scales.size(); ++block) {
    const std::size_t start = block * block_size;
    const std::size_t count = std::min(block_size, bytes.size() - start);
    // One factor per block, reused for every value in it.
    const float factor = exact_pow2(scales[block]);
    const std::uint8_t* in = bytes.data() + start;
    float* out = values.data() + start;
    for (std::size_t i = 0; i < count; ++i) out[i] = decode(in[i], factor);
  }
}

}  // namespace detail

// The float overload needs no scratch buffer, since there is nothing to widen.
Result<void> quantize_f143_blocks(std::span<const float> values, std::size_t block_size,
                                  std::span<std::uint8_t> bytes, std::span<std::int8_t> scales) {
  const auto blocks = checked_block_count(values.size(), block_size, scales.size());
  if (!blocks) return std::unexpected(blocks.error());
  if (bytes.size() != values.size()) {
    return fail(fmt::format("F143 byte buffer holds {} entries for {} values", bytes.size(),
                            values.size()));
  }
  // Picks a vector or portable loop at run time. The checks above are the only size checks, since
  // the dispatched loops check none of their own.
  detail::quantize_blocks(values, block_size, bytes, scales);
  return {};
}

Result<void> dequantize_f143_blocks(std::span<const std::uint8_t> bytes,
                                    std::span<const std::int8_t> scales, std::size_t block_size,
                                    std::span<float> values) {
  const auto blocks = checked_block_count(bytes.size(), block_size, scales.size());
  if (!blocks) return std::unexpected(blocks.error());
  if (values.size() != bytes.size()) {
    return fail(fmt::format("F143 value buffer holds {} entries for {} bytes", values.size(),
                            bytes.size()));
  }
  detail::dequantize_blocks(bytes, scales, block_size, values);
  return {};
}

// The 16-bit overloads share the templates above and differ only in element type.
Result<void> quantize_f143_blocks(std::span<const Float16> values, std::size_t block_size,
                                  std::span<std::uint8_t> bytes, std::span<std::int8_t> scales) {
  return quantize_half_blocks(values, block_size, bytes, scales);
}

Result<void> quantize_f143_blocks(std::span<const BFloat16> values, std::size_t block_size,
                                  std::span<std::uint8_t> bytes, std::span<std::int8_t> scales) {
  return quantize_half_blocks(values, block_size, bytes, scales);
}

Result<void> dequantize_f143_blocks(std::span<const std::uint8_t> bytes,
                                    std::span<const std::int8_t> scales, std::size_t block_size,
                                    std::span<Float16> values) {
  return dequantize_half_blocks(bytes, scales, block_size, values);
}

Result<void> dequantize_f143_blocks(std::span<const std::uint8_t> bytes,
                                    std::span<const std::int8_t> scales, std::size_t block_size,
                                    std::span<BFloat16> values) {
  return dequantize_half_blocks(bytes, scales, block_size, values);
}

}  // namespace quarn_runtime::blocked_data
