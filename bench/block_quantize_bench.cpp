// Bulk F143 block quantization of a 64 MiB float tensor (and twice that, for scaling, and 1 MiB,
// which stays in cache and shows the arithmetic alone) in blocks of 32, beside the scalar loop it
// must reproduce and beside two floors over the same floats: a memcpy of them and a pass that only
// reads them. Every loop writes into buffers allocated before
// timing. Each benchmark reports `time_per_value` (CPU time); the figures to compare are
// memcpy / quantize and memcpy / dequantize, whose output is as many floats as memcpy writes.
//
// The same from bfloat16 and float16 values and back, for the same value count (the argument
// stays the MiB of the float tensor), beside a memcpy of the 16-bit tensor; their bytes/s count
// the 16-bit values, so that bytes/s of a quantizer over those of its memcpy is the ratio to read.

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <type_traits>
#include <vector>

#include "quarn/runtime/blocked_data/block_quantize.hpp"
#include "reference/block_quantize_reference.hpp"

namespace {

namespace bd = quarn_runtime::blocked_data;

constexpr std::size_t BLOCK_SIZE = 32;
constexpr std::int64_t MIB = 1 << 20;

// Activation-like floats over many binades, with an occasional zero and a negative sign half the
// time.
const std::vector<float>& input(std::size_t count) {
  static std::vector<float> values;
  if (values.size() != count) {
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0F, 1.0F);
    std::uniform_int_distribution<int> exponent(-20, 20);
    values.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      values[i] = i % 97 == 0 ? 0.0F : std::ldexp(normal(random), exponent(random) / 4);
    }
  }
  return values;
}

std::size_t value_count(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0) * MIB) / sizeof(float);
}

// Bytes/s count the floats; `time_per_value` is CPU time per float.
void finish(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * state.range(0) * MIB);
  state.counters["time_per_value"] = benchmark::Counter(
      static_cast<double>(value_count(state)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

struct Quantized {
  std::vector<std::uint8_t> bytes;
  std::vector<std::int8_t> scales;
  explicit Quantized(std::size_t count)
      : bytes(count), scales(bd::f143_block_count(count, BLOCK_SIZE)) {}
};

// The input narrowed to 16-bit values.
template <class Half>
std::vector<Half> half_input(std::size_t count) {
  std::vector<Half> values;
  values.reserve(count);
  for (const float value : input(count)) {
    if constexpr (std::is_same_v<Half, bd::Float16>) {
      values.push_back(bd::to_f16(value));
    } else {
      values.push_back(bd::to_bf16(value));
    }
  }
  return values;
}

// Bytes/s count the 16-bit values.
void finish_half(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * state.range(0) * MIB / 2);
  state.counters["time_per_value"] = benchmark::Counter(
      static_cast<double>(value_count(state)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Memcpy(benchmark::State& state) {
  const auto& values = input(value_count(state));
  std::vector<float> copy(values.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), values.data(), values.size() * sizeof(float));
    benchmark::ClobberMemory();
  }
  finish(state);
}

void BM_ReadOnly(benchmark::State& state) {
  const auto& values = input(value_count(state));
  for (auto _ : state) {
    std::uint32_t bits = 0;
    for (const float value : values) bits |= std::bit_cast<std::uint32_t>(value);
    benchmark::DoNotOptimize(bits);
  }
  finish(state);
}

void BM_BulkQuantize(benchmark::State& state) {
  const auto& values = input(value_count(state));
  Quantized out(values.size());
  for (auto _ : state) {
    if (!bd::quantize_f143_blocks(values, BLOCK_SIZE, out.bytes, out.scales)) {
      state.SkipWithError("failed");
    }
    benchmark::ClobberMemory();
  }
  finish(state);
}

void BM_ScalarQuantize(benchmark::State& state) {
  const auto& values = input(value_count(state));
  Quantized out(values.size());
  for (auto _ : state) {
    quarn_reference::quantize_f143_blocks(values, BLOCK_SIZE, out.bytes, out.scales);
    benchmark::ClobberMemory();
  }
  finish(state);
}

void BM_BulkDequantize(benchmark::State& state) {
  const auto& values = input(value_count(state));
  const auto quantized = quarn_reference::quantize_f143_blocks(values, BLOCK_SIZE);
  std::vector<float> decoded(values.size());
  for (auto _ : state) {
    if (!bd::dequantize_f143_blocks(quantized.bytes, quantized.scales, BLOCK_SIZE, decoded)) {
      state.SkipWithError("failed");
    }
    benchmark::ClobberMemory();
  }
  finish(state);
}

void BM_ScalarDequantize(benchmark::State& state) {
  const auto& values = input(value_count(state));
  const auto quantized = quarn_reference::quantize_f143_blocks(values, BLOCK_SIZE);
  std::vector<float> decoded(values.size());
  for (auto _ : state) {
    quarn_reference::dequantize_f143_blocks(quantized.bytes, quantized.scales, BLOCK_SIZE, decoded);
    benchmark::ClobberMemory();
  }
  finish(state);
}

void BM_Memcpy16Bit(benchmark::State& state) {
  const auto values = half_input<bd::BFloat16>(value_count(state));
  std::vector<bd::BFloat16> copy(values.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), values.data(), values.size() * sizeof(bd::BFloat16));
    benchmark::ClobberMemory();
  }
  finish_half(state);
}

template <class Half>
void BM_BulkQuantizeHalf(benchmark::State& state) {
  const auto values = half_input<Half>(value_count(state));
  Quantized out(values.size());
  for (auto _ : state) {
    if (!bd::quantize_f143_blocks(std::span<const Half>(values), BLOCK_SIZE, out.bytes,
                                  out.scales)) {
      state.SkipWithError("failed");
    }
    benchmark::ClobberMemory();
  }
  finish_half(state);
}

template <class Half>
void BM_BulkDequantizeHalf(benchmark::State& state) {
  const auto& values = input(value_count(state));
  const auto quantized = quarn_reference::quantize_f143_blocks(values, BLOCK_SIZE);
  std::vector<Half> decoded(values.size());
  for (auto _ : state) {
    if (!bd::dequantize_f143_blocks(quantized.bytes, quantized.scales, BLOCK_SIZE,
                                    std::span<Half>(decoded))) {
      state.SkipWithError("failed");
    }
    benchmark::ClobberMemory();
  }
  finish_half(state);
}

// Input size in MiB of floats: 1 (in cache), 64, then 128 for the scaling ratio.
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOnly)->Arg(1)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkQuantize)->Arg(1)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarQuantize)->Arg(1)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkDequantize)->Arg(1)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarDequantize)->Arg(1)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy16Bit)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkQuantizeHalf<bd::BFloat16>)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkQuantizeHalf<bd::Float16>)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkDequantizeHalf<bd::BFloat16>)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkDequantizeHalf<bd::Float16>)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
