// Bulk F143 block quantization of a 64 MiB float tensor (and twice that, for scaling) beside the
// scalar loop it must reproduce and beside a plain memcpy of the same input, in one run.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "quarn/runtime/blocked_data/block_quantize.hpp"
#include "reference/block_quantize_reference.hpp"

namespace {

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

void finish(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * state.range(0) * MIB);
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

void BM_BulkQuantize(benchmark::State& state) {
  namespace bd = quarn_runtime::blocked_data;
  const auto& values = input(value_count(state));
  std::vector<std::uint8_t> bytes(values.size());
  std::vector<std::int8_t> scales(bd::f143_block_count(values.size(), BLOCK_SIZE));
  for (auto _ : state) {
    if (!bd::quantize_f143_blocks(values, BLOCK_SIZE, bytes, scales)) state.SkipWithError("failed");
    benchmark::ClobberMemory();
  }
  finish(state);
}

void BM_ScalarQuantize(benchmark::State& state) {
  const auto& values = input(value_count(state));
  for (auto _ : state) {
    auto quantized = quarn_reference::quantize_f143_blocks(values, BLOCK_SIZE);
    benchmark::DoNotOptimize(quantized.bytes.data());
  }
  finish(state);
}

void BM_BulkDequantize(benchmark::State& state) {
  namespace bd = quarn_runtime::blocked_data;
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
  for (auto _ : state) {
    auto decoded =
        quarn_reference::dequantize_f143_blocks(quantized.bytes, quantized.scales, BLOCK_SIZE);
    benchmark::DoNotOptimize(decoded.data());
  }
  finish(state);
}

// Input size in MiB of floats: 64, then 128 for the scaling ratio. Bytes/s count the float input.
BENCHMARK(BM_Memcpy)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkQuantize)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarQuantize)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkDequantize)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarDequantize)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace
