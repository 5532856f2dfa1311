#pragma once

// quantize and dequantize: F143 block quantization of whole arrays on the worker threads, as the
// command and the Python module run it. Each thread runs the library's bulk loops on its own run
// of whole blocks, so the bytes are those of one call over the whole array.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "quarn/ops/error.hpp"
#include "quarn/runtime/blocked_data/half_float.hpp"

namespace quarn_ops {

struct QuantizeOptions {
  std::size_t block_size = 32;
  std::uint64_t threads = 0;  // 0: every hardware thread
  std::string values_name = "values";
};

// Codes of every value and scales of every block into the caller's arrays, which must have one
// code per value and `f143_block_count` scales. Refused as "{values}: {planner's message}".
[[nodiscard]] Result<void> quantize(std::span<const float> values, std::span<std::uint8_t> codes,
                                    std::span<std::int8_t> scales, const QuantizeOptions& options);
// The same from 16-bit floats: the codes and scales of the values widened to float32.
[[nodiscard]] Result<void> quantize(std::span<const quarn_runtime::blocked_data::Float16> values,
                                    std::span<std::uint8_t> codes, std::span<std::int8_t> scales,
                                    const QuantizeOptions& options);
[[nodiscard]] Result<void> quantize(std::span<const quarn_runtime::blocked_data::BFloat16> values,
                                    std::span<std::uint8_t> codes, std::span<std::int8_t> scales,
                                    const QuantizeOptions& options);

struct DequantizeOptions {
  std::size_t block_size = 32;
  std::uint64_t threads = 0;  // 0: every hardware thread
  std::string codes_name = "codes";
  std::string scales_name = "scales";
};

// Values of every code into `values` (one per code). Scales of another count than the codes'
// blocks are an input error "{scales} does not fit {codes}: {what}".
// Scales come one-dimensional, one per block: an input error "{scales}: unsupported shape: scales
// must be one-dimensional" otherwise.
[[nodiscard]] Result<void> check_scales_dimensions(std::size_t dimensions,
                                                   const DequantizeOptions& options);

[[nodiscard]] Result<void> dequantize(std::span<const std::uint8_t> codes,
                                      std::span<const std::int8_t> scales, std::span<float> values,
                                      const DequantizeOptions& options);

}  // namespace quarn_ops
