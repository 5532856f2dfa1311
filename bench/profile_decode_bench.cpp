// Decodes a full-chip profile: 1,472 tiles of 2,000 steps each (boundary samples on half the
// tiles), and twice the steps per tile, on 1 and 2 threads. Decoding into records copies every
// step into its sample; decoding a columnar layout writes three words per sample that refer to the
// layout's tables. Both are linear in tiles x steps, and both report the bytes the decoded report
// adds per step.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/workloads/profile_layout.hpp"
#include "quarn_testing/profile_workload.hpp"

namespace {

// The host result of `layout`: its words after `output_offset` bytes, filled with a pattern.
std::vector<std::uint8_t> host_result(const quarn_runtime::ProfileLayout& layout) {
  const auto& last = layout.tiles.back();
  std::vector<std::uint8_t> output(layout.output_offset + last.file_offset +
                                   quarn_workloads::recorded_bytes(last));
  for (std::size_t i = 0; i < output.size(); ++i) output[i] = static_cast<std::uint8_t>(i * 7);
  return output;
}

std::size_t text_bytes(const std::string& text) {
  return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

// Bytes a report of records holds beyond its tile list: every sample with its copy of a step.
double record_bytes_per_step(const quarn_package::ProfileReport& report) {
  std::size_t bytes = 0;
  std::size_t samples = 0;
  for (const auto& tile : report.tiles) {
    bytes += tile.samples.capacity() * sizeof(quarn_package::CycleSample);
    for (const auto& sample : tile.samples) {
      const auto& step = sample.step;
      bytes += text_bytes(step.operation) + text_bytes(step.kernel) +
               step.metadata.capacity() * sizeof(quarn_package::ProfileMetadata);
      for (const auto& entry : step.metadata)
        bytes += text_bytes(entry.name) + text_bytes(entry.value);
    }
    samples += tile.samples.size();
  }
  return static_cast<double>(bytes) / static_cast<double>(std::max<std::size_t>(samples, 1));
}

// Arguments: tiles, steps per tile, threads. Freeing the report is left out of the timing. With no
// steps per tile the time is that of the serial range checks (and of empty tiles).
void BM_ProfileDecode(benchmark::State& state) {
  const auto tiles = static_cast<std::uint16_t>(state.range(0));
  const auto steps = static_cast<std::uint32_t>(state.range(1));
  const auto threads = static_cast<unsigned>(state.range(2));
  const auto layout = quarn_testing::recorded_profile_layout(tiles, steps, 64);
  const auto output = host_result(layout);

  for (auto _ : state) {
    auto report = layout.decode(output, 1'500'000'000, threads);
    if (!report) state.SkipWithError(report.error().message().c_str());
    benchmark::DoNotOptimize(report);
    state.PauseTiming();
    report = {};
    state.ResumeTiming();
  }
  state.counters["samples"] = static_cast<double>(tiles) * steps;
  if (const auto report = layout.decode(output, 1'500'000'000, 1)) {
    state.counters["bytes_per_step"] = record_bytes_per_step(*report);
  }
}

void decode_arguments(benchmark::internal::Benchmark* registered) {
  registered->ArgNames({"tiles", "steps", "threads"})
      ->Args({1472, 2000, 1})
      ->Args({1472, 2000, 2})
      ->Args({1472, 4000, 1})
      ->Args({1472, 4000, 2})
      ->Args({1472, 0, 1})
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ProfileDecode)->Apply(decode_arguments);

// The same layout with its steps in tables.
void BM_ProfileDecodeTable(benchmark::State& state) {
  const auto tiles = static_cast<std::uint16_t>(state.range(0));
  const auto steps = static_cast<std::uint32_t>(state.range(1));
  const auto threads = static_cast<unsigned>(state.range(2));
  const auto records = quarn_testing::recorded_profile_layout(tiles, steps, 64);
  const auto output = host_result(records);
  const auto layout = quarn_runtime::ColumnarProfileLayout::from_records(records);

  for (auto _ : state) {
    auto report = layout.decode(output, 1'500'000'000, threads);
    if (!report) state.SkipWithError(report.error().message().c_str());
    benchmark::DoNotOptimize(report);
    state.PauseTiming();
    report = {};
    state.ResumeTiming();
  }
  state.counters["samples"] = static_cast<double>(tiles) * steps;
  if (const auto report = layout.decode(output, 1'500'000'000, 1)) {
    std::size_t bytes = 0;
    for (const auto& tile : report->tiles) {
      bytes += (tile.rows.capacity() + tile.start_cycles.capacity() + tile.end_cycles.capacity()) *
               sizeof(std::uint32_t);
    }
    state.counters["bytes_per_step"] =
        static_cast<double>(bytes) / std::max(1.0, static_cast<double>(tiles) * steps);
  }
}
BENCHMARK(BM_ProfileDecodeTable)->Apply(decode_arguments);

}  // namespace
