#pragma once

// The bulk F143 loops behind `quantize_f143_blocks` and `dequantize_f143_blocks`, on checked
// buffers. Each is compiled for every x86-64 instruction set the vector library targets and runs
// the widest one the CPU supports; all of them give the same bits as the scalar codec.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quarn/runtime/blocked_data/half_float.hpp"

namespace quarn_runtime::blocked_data::detail {

// REQUIRES: `block_size` is non-zero, `bytes` as long as `values`, one scale per block.
void quantize_blocks(std::span<const float> values, std::size_t block_size,
                     std::span<std::uint8_t> bytes, std::span<std::int8_t> scales) noexcept;
void dequantize_blocks(std::span<const std::uint8_t> bytes, std::span<const std::int8_t> scales,
                       std::size_t block_size, std::span<float> values) noexcept;

// The same loops in plain C++ for any x86-64 (what the compiler makes of them for SSE2), used
// when no wider instruction set is available.
void quantize_blocks_portable(std::span<const float> values, std::size_t block_size,
                              std::span<std::uint8_t> bytes,
                              std::span<std::int8_t> scales) noexcept;
void dequantize_blocks_portable(std::span<const std::uint8_t> bytes,
                                std::span<const std::int8_t> scales, std::size_t block_size,
                                std::span<float> values) noexcept;

// The same from and into 16-bit floats, through float32, so that each value's result is that of
// the float32 loops on the widened value. Where they do not widen in registers, they go a chunk of
// whole blocks at a time, as many as fit in `scratch`.
// REQUIRES: as above, and `scratch` holds at least min(block_size, value count) floats.
void quantize_blocks(std::span<const Float16> values, std::size_t block_size,
                     std::span<std::uint8_t> bytes, std::span<std::int8_t> scales,
                     std::span<float> scratch) noexcept;
void quantize_blocks(std::span<const BFloat16> values, std::size_t block_size,
                     std::span<std::uint8_t> bytes, std::span<std::int8_t> scales,
                     std::span<float> scratch) noexcept;
void dequantize_blocks(std::span<const std::uint8_t> bytes, std::span<const std::int8_t> scales,
                       std::size_t block_size, std::span<Float16> values,
                       std::span<float> scratch) noexcept;
void dequantize_blocks(std::span<const std::uint8_t> bytes, std::span<const std::int8_t> scales,
                       std::size_t block_size, std::span<BFloat16> values,
                       std::span<float> scratch) noexcept;

// `to_f32`, `to_f16` and `to_bf16` over whole spans with the same dispatch, bit for bit.
// REQUIRES: `to` as long as `from`.
void widen(std::span<const Float16> from, std::span<float> to) noexcept;
void widen(std::span<const BFloat16> from, std::span<float> to) noexcept;
void narrow(std::span<const float> from, std::span<Float16> to) noexcept;
void narrow(std::span<const float> from, std::span<BFloat16> to) noexcept;

// For tests, which run the loops once per instruction set: the targets this CPU supports among
// those compiled, best first.
struct CodecTarget {
  std::int64_t id;
  std::string name;
};
[[nodiscard]] std::vector<CodecTarget> supported_codec_targets();

// While alive, the loops run on `target` alone (process-wide; tests only).
class ForcedCodecTarget {
 public:
  explicit ForcedCodecTarget(const CodecTarget& target);
  ~ForcedCodecTarget();
  ForcedCodecTarget(const ForcedCodecTarget&) = delete;
  ForcedCodecTarget& operator=(const ForcedCodecTarget&) = delete;
};

}  // namespace quarn_runtime::blocked_data::detail
