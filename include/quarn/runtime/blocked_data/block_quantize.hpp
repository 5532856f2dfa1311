#pragma once

// Bulk F143 quantization of whole tensors. The values are cut into consecutive blocks of
// `block_size` (the last block may be shorter); each block gets the scale `f143_block_scale`
// chooses for it, and each value the byte `f143_from_f32` gives it under that scale. Dequantizing
// applies `f143_to_f32` with each block's scale. Results are bit-identical to those scalar
// functions applied block by block, whichever instruction set the loops pick at run time (the
// widest the CPU has, from AVX-512 down to plain x86-64). The loops allocate nothing. Outputs of
// 8 MiB and more are written with streaming stores, past the caches (quantized bytes only where a
// vector holds 16 of them, as with AVX-512). On 64 MiB of floats in blocks of 32 with AVX-512,
// quantizing took 0.87 of the time of a memcpy of the floats (about 10x faster than the scalar
// loop) and dequantizing 0.61 (about 4x); on 128 MiB, 1.04 and 0.74.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "quarn/arithmetic.hpp"
#include "quarn/runtime/blocked_data/half_float.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_runtime::blocked_data {

// Blocks of `block_size` needed for `value_count` values: ceil(value_count / block_size). Throws
// std::logic_error ("F143 block size must be non-zero") for a block size of 0.
[[nodiscard]] constexpr std::size_t f143_block_count(std::size_t value_count,
                                                     std::size_t block_size) {
  if (block_size == 0) throw std::logic_error("F143 block size must be non-zero");
  return quarn::div_ceil(value_count, block_size);
}

// Writes one byte per value into `bytes` and one scale per block into `scales`. `bytes` must have
// exactly as many entries as `values`, and `scales` exactly `f143_block_count` entries. Errors,
// with nothing written: "F143 block size must be non-zero", "F143 byte buffer holds {} entries for
// {} values", "F143 scale buffer holds {} entries for {} blocks".
[[nodiscard]] Result<void> quantize_f143_blocks(std::span<const float> values,
                                                std::size_t block_size,
                                                std::span<std::uint8_t> bytes,
                                                std::span<std::int8_t> scales);

// Writes one float per byte into `values`: byte i decodes with the scale of block i / block_size.
// `values` must have exactly as many entries as `bytes`, and `scales` exactly `f143_block_count`
// entries. Errors, with nothing written: "F143 block size must be non-zero", "F143 value buffer
// holds {} entries for {} bytes", "F143 scale buffer holds {} entries for {} blocks".
[[nodiscard]] Result<void> dequantize_f143_blocks(std::span<const std::uint8_t> bytes,
                                                  std::span<const std::int8_t> scales,
                                                  std::size_t block_size, std::span<float> values);

// The same from 16-bit floats: a value's byte and its block's scale are those of the value widened
// to float32, bit for bit. Same contract and errors as the float32 overload. Blocks of up to 4,096
// values allocate nothing; longer blocks take one buffer of a block's floats per call.
[[nodiscard]] Result<void> quantize_f143_blocks(std::span<const Float16> values,
                                                std::size_t block_size,
                                                std::span<std::uint8_t> bytes,
                                                std::span<std::int8_t> scales);
[[nodiscard]] Result<void> quantize_f143_blocks(std::span<const BFloat16> values,
                                                std::size_t block_size,
                                                std::span<std::uint8_t> bytes,
                                                std::span<std::int8_t> scales);

// The same into 16-bit floats: each value is the float32 the float32 overload writes, narrowed to
// the nearest 16-bit float, ties to even (so float16 outputs may overflow to infinity or lose
// subnormal bits at extreme scales; bfloat16 keeps float32's range). Same contract and errors.
[[nodiscard]] Result<void> dequantize_f143_blocks(std::span<const std::uint8_t> bytes,
                                                  std::span<const std::int8_t> scales,
                                                  std::size_t block_size,
                                                  std::span<Float16> values);
[[nodiscard]] Result<void> dequantize_f143_blocks(std::span<const std::uint8_t> bytes,
                                                  std::span<const std::int8_t> scales,
                                                  std::size_t block_size,
                                                  std::span<BFloat16> values);

}  // namespace quarn_runtime::blocked_data
