/*
 * Converts flat arrays of F32, F16 or BF16 values into one-byte F143 codes with one signed scale
 * per block, and decodes codes and scales back into F32 values. Each entry point first checks the
 * block size and span lengths against the blocked codec. It then hands over_block_runs disjoint
 * slices of values, codes and scales, so threads running side by side never write the same bytes.
 * check_scales_dimensions accepts scales of one dimension only.
 */
#include "quarn/ops/arrays.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include "quarn/ops/options.hpp"
#include "quarn/runtime/blocked_data/block_quantize.hpp"

namespace quarn_ops {
namespace {

namespace blocked = quarn_runtime::blocked_data;

// Below this many values a second thread costs more than it saves.
constexpr std::size_t PARALLEL_VALUES = std::size_t{1} << 20;

// Calls `run(first_value, end_value, first_block, end_block)` on runs of whole blocks covering
// every value, on up to `threads` threads (the caller's among them) when there are enough values
// to gain from them.
template <class Run>
void over_block_runs(std::size_t values, std::size_t block_size, std::uint64_t threads, Run&& run) {
  // `call` maps blocks [first, end) to values [first*block_size, min(end*block_size, values)), so
  // a run ending at the last block stops at `values`. For example, with blocks of 32 and 300
  // values, block end 10 maps to value 300, not 320.
  const std::size_t blocks = blocked::f143_block_count(values, block_size);
  const auto call = [&](std::size_t first, std::size_t end) {
    run(first * block_size, std::min(end * block_size, values), first, end);
  };
  // Below PARALLEL_VALUES the caller's thread does everything. Above it, there are never more
  // workers than blocks, so no worker is handed an empty run.
  const std::size_t workers =
      values < PARALLEL_VALUES ? 1 : std::min<std::size_t>(worker_threads(threads), blocks);
  if (workers <= 1) {
    call(0, blocks);
    return;
  }
  // The first `extra` workers take one block more. For example, 10 blocks over 4 workers gives
  // runs of 3, 3, 2 and 2 blocks, covering blocks 0 to 10 with no gap or overlap.
  const std::size_t per_worker = blocks / workers;
  const std::size_t extra = blocks % workers;
  std::vector<std::jthread> pool;
  pool.reserve(workers - 1);
  std::size_t begin = 0;
  for (std::size_t w = 0; w < workers; ++w) {
    const std::size_t end = begin + per_worker + (w < extra ? 1 : 0);
    // The last run executes on the caller's thread. The jthreads in `pool` join when it is
    // destroyed on return, so every run has finished before this function returns, and `call`,
    // captured by reference, outlives every thread.
    if (w + 1 == workers) {
      call(begin, end);
    } else {
      pool.emplace_back([&call, begin, end] { call(begin, end); });
    }
    begin = end;
  }
}

// Every run's value slice is a whole number of blocks, except possibly the last. It always lines
// up with the scale slice [first_block, end_block) it is given.
template <class Value>
Result<void> quantize_values(std::span<const Value> values, std::span<std::uint8_t> codes,
                             std::span<std::int8_t> scales, const QuantizeOptions& options) {
  // The whole call is checked first, so that the runs below cannot fail.
  if (auto checked =
          blocked::quantize_f143_blocks(std::span<const float>{}, options.block_size, {}, {});
      !checked) {
    return std::unexpected(Error::refused(options.values_name, checked.error()));
  }
  // When the sizes disagree, the codec is run on the whole call so that its own error describes
  // the mismatch. When they agree, only the threaded runs below touch the data.
  if (codes.size() != values.size() ||
      scales.size() != blocked::f143_block_count(values.size(), options.block_size)) {
    if (auto checked = blocked::quantize_f143_blocks(values, options.block_size, codes, scales);
        !checked) {
      return std::unexpected(Error::refused(options.values_name, checked.error()));
    }
  }
  // Each run's result is discarded, since the block size and every span length were checked above.
  over_block_runs(
      values.size(), options.block_size, options.threads,
      [&](std::size_t first, std::size_t end, std::size_t first_block, std::size_t end_block) {
        (void)blocked::quantize_f143_blocks(values.subspan(first, end - first), options.block_size,
                                            codes.subspan(first, end - first),
                                            scales.subspan(first_block, end_block - first_block));
      });
  return {};
}

}  // namespace

// Each overload instantiates quantize_values for one input element type. Codes and scales have the
// same layout whatever the input type.
Result<void> quantize(std::span<const float> values, std::span<std::uint8_t> codes,
                      std::span<std::int8_t> scales, const QuantizeOptions& options) {
  return quantize_values(values, codes, scales, options);
}

Result<void> quantize(std::span<const blocked::Float16> values, std::span<std::uint8_t> codes,
                      std::span<std::int8_t> scales, const QuantizeOptions& options) {
  return quantize_values(values, codes, scales, options);
}

Result<void> quantize(std::span<const blocked::BFloat16> values, std::span<std::uint8_t> codes,
                      std::span<std::int8_t> scales, const QuantizeOptions& options) {
  return quantize_values(values, codes, scales, options);
}

// Only a rank of exactly 1 passes. Any other rank, 0 included, is refused as an input error that
// names the scales.
Result<void> check_scales_dimensions(std::size_t dimensions, const DequantizeOptions& options) {
  if (dimensions == 1) return {};
  return std::unexpected(Error::at(ErrorKind::Input, options.scales_name, {},
                                   "unsupported shape: scales must be one-dimensional"));
}

// Mirrors quantize: the block size is checked with empty spans, the lengths are checked next, and
// then the threaded runs decode into disjoint slices of `values`.
Result<void> dequantize(std::span<const std::uint8_t> codes, std::span<const std::int8_t> scales,
                        std::span<float> values, const DequantizeOptions& options) {
  if (auto checked =
          blocked::dequantize_f143_blocks({}, {}, options.block_size, std::span<float>{});
      !checked) {
    return std::unexpected(Error::refused(options.codes_name, checked.error()));
  }
  // A length mismatch here is reported as the scales not fitting the codes, carrying the codec's
  // own message.
  if (values.size() != codes.size() ||
      scales.size() != blocked::f143_block_count(codes.size(), options.block_size)) {
    if (auto checked = blocked::dequantize_f143_blocks(codes, scales, options.block_size, values);
        !checked) {
      return std::unexpected(
          Error::does_not_fit(options.scales_name, options.codes_name, checked.error().message()));
    }
  }
  over_block_runs(
      codes.size(), options.block_size, options.threads,
      [&](std::size_t first, std::size_t end, std::size_t first_block, std::size_t end_block) {
        (void)blocked::dequantize_f143_blocks(
            codes.subspan(first, end - first), scales.subspan(first_block, end_block - first_block),
            options.block_size, values.subspan(first, end - first));
      });
  return {};
}

}  // namespace quarn_ops
