// The pictures of a full chip beside the planners they come from, in one run. The profile is the
// decoding benchmark's (1,472 tiles of 2,000 steps, boundary samples on half the tiles), with
// words that count up as a real recording does and wrap around 2^32 on some tiles; the memory
// profile is the memory profile benchmark's graph (1,472 tiles x 256 allocations). Writers go to
// a sink that counts bytes, so the figures are the writers' own cost and the counters give the
// file sizes. The goal: writing the trace takes less time than decoding the profile. The trace and
// the profile report are written from the decoded records and, beside them, from the same profile
// decoded as columns.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

#include "quarn/device.hpp"
#include "quarn/exchange.hpp"
#include "quarn/io/memory_map_picture.hpp"
#include "quarn/io/profile_report_file.hpp"
#include "quarn/io/trace.hpp"
#include "quarn/runtime/profile/memory_profile.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/workloads/profile_layout.hpp"
#include "quarn_testing/memory_profile_workload.hpp"
#include "quarn_testing/profile_workload.hpp"

namespace {

constexpr std::uint16_t TILES = quarn::device::VX40_TILE_COUNT;
constexpr std::uint32_t STEPS = 2000;
constexpr std::uint64_t CLOCK_HZ = 1'500'000'000;

// The memory profile benchmark's graph: 256 allocations per tile, 20,000 binding slices and 64
// phase pairs.
quarn_runtime::ExecutableGraph full_chip_graph() {
  return quarn_testing::memory_profile_graph(256, 20000, 64);
}

// Discards what it is given and counts it.
class CountingBuffer : public std::streambuf {
 public:
  std::uint64_t bytes = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override {
    bytes += static_cast<std::uint64_t>(count);
    return count;
  }
  int_type overflow(int_type c) override {
    ++bytes;
    return c;
  }
};

struct RecordedProfile {
  quarn_runtime::ProfileLayout layout;
  std::vector<std::uint8_t> output;
};

// The decoding benchmark's layout; each tile's words start at a random counter value and grow by
// 50 to 4,049 cycles a word.
RecordedProfile recorded_profile() {
  RecordedProfile profile{.layout = quarn_testing::recorded_profile_layout(TILES, STEPS, 64)};
  const auto& last = profile.layout.tiles.back();
  profile.output.resize(64 + last.file_offset + quarn_workloads::recorded_bytes(last));
  std::mt19937 random(7);
  for (const auto& tile : profile.layout.tiles) {
    const std::uint64_t words = quarn_workloads::recorded_bytes(tile) / 4;
    auto cycle = static_cast<std::uint32_t>(random());
    for (std::uint64_t w = 0; w < words; ++w) {
      const std::uint64_t at = 64 + tile.file_offset + 4 * w;
      for (int b = 0; b < 4; ++b) {
        profile.output[at + static_cast<std::uint64_t>(b)] =
            static_cast<std::uint8_t>(cycle >> (8 * b));
      }
      cycle += 50 + random() % 4000;
    }
  }
  return profile;
}

// Heap bytes of a string beyond the record that holds it.
std::uint64_t heap_bytes(const std::string& text) {
  return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

// The report's own size in memory: records, their lists and their strings.
std::uint64_t report_bytes(const quarn_package::ProfileReport& report) {
  std::uint64_t bytes =
      sizeof report + report.tiles.capacity() * sizeof(quarn_package::TileProfile);
  for (const auto& tile : report.tiles) {
    bytes += tile.samples.capacity() * sizeof(quarn_package::CycleSample);
    for (const auto& sample : tile.samples) {
      bytes += heap_bytes(sample.step.operation) + heap_bytes(sample.step.kernel) +
               sample.step.metadata.capacity() * sizeof(quarn_package::ProfileMetadata);
      for (const auto& entry : sample.step.metadata) {
        bytes += heap_bytes(entry.name) + heap_bytes(entry.value);
      }
    }
  }
  return bytes;
}

// The columns' own size in memory: sample columns and each table once.
std::uint64_t report_bytes(const quarn_runtime::ColumnarProfileReport& report) {
  std::uint64_t bytes =
      sizeof report + report.tiles.capacity() * sizeof(quarn_runtime::ColumnarTileProfile);
  std::set<const quarn_runtime::ProfileTable*> tables;
  for (const auto& tile : report.tiles) {
    bytes += (tile.rows.capacity() + tile.start_cycles.capacity() + tile.end_cycles.capacity()) *
             sizeof(std::uint32_t);
    if (tables.insert(tile.steps.get()).second) bytes += tile.steps->memory_bytes();
  }
  return bytes;
}

// Resident and peak resident bytes of this process; writing "5" to clear_refs restarts the peak.
std::uint64_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(line.find(':') + 1)) * 1024;
  }
  return 0;
}

const RecordedProfile& recorded() {
  static const RecordedProfile profile = recorded_profile();
  return profile;
}

const quarn_package::ProfileReport& decoded() {
  static const quarn_package::ProfileReport report =
      recorded().layout.decode(recorded().output, CLOCK_HZ).value();
  return report;
}

// The same profile decoded as columns, one table per tile shared with its layout.
const quarn_runtime::ColumnarProfileReport& decoded_columns() {
  static const quarn_runtime::ColumnarProfileReport report =
      quarn_runtime::ColumnarProfileLayout::from_records(recorded().layout)
          .decode(recorded().output, CLOCK_HZ)
          .value();
  return report;
}

const quarn_package::memory_profile::MemoryProfile& memory_profile() {
  static const auto profile = quarn_runtime::allocator_memory_profile(full_chip_graph()).value();
  return profile;
}

void BM_DecodeProfile(benchmark::State& state) {
  for (auto _ : state) {
    auto report = recorded().layout.decode(recorded().output, CLOCK_HZ);
    benchmark::DoNotOptimize(report);
  }
  state.counters["samples"] = static_cast<double>(TILES) * STEPS;
}
BENCHMARK(BM_DecodeProfile)->Unit(benchmark::kMillisecond);

template <auto Decoded>
void BM_WriteTrace(benchmark::State& state) {
  const auto& report = Decoded();
  std::uint64_t bytes = 0;
  std::uint64_t peak_growth = 0;
  for (auto _ : state) {
    CountingBuffer sink;
    std::ostream out(&sink);
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t resident = status_bytes("VmRSS");
    if (!quarn_io::write_trace(out, report, {.program_name = "full chip"})) {
      state.SkipWithError("the trace was not written");
    }
    const std::uint64_t peak = status_bytes("VmHWM");
    peak_growth = std::max(peak_growth, peak > resident ? peak - resident : 0);
    bytes = sink.bytes;
  }
  state.counters["trace_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["report_MB"] = static_cast<double>(report_bytes(report)) / 1e6;
  state.counters["peak_growth_MB"] = static_cast<double>(peak_growth) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_WriteTrace<decoded>)->Name("BM_WriteTrace")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTrace<decoded_columns>)
    ->Name("BM_WriteTraceColumnar")
    ->Unit(benchmark::kMillisecond);

template <auto Decoded>
void BM_WriteProfileReport(benchmark::State& state) {
  const auto& report = Decoded();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    CountingBuffer sink;
    std::ostream out(&sink);
    quarn_io::write_profile_report(out, report);
    bytes = sink.bytes;
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_WriteProfileReport<decoded>)
    ->Name("BM_WriteProfileReport")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteProfileReport<decoded_columns>)
    ->Name("BM_WriteProfileReportColumnar")
    ->Unit(benchmark::kMillisecond);

void BM_MemoryProfile(benchmark::State& state) {
  const auto graph = full_chip_graph();
  for (auto _ : state) {
    auto profile = quarn_runtime::allocator_memory_profile(graph);
    benchmark::DoNotOptimize(profile);
  }
}
BENCHMARK(BM_MemoryProfile)->Unit(benchmark::kMillisecond);

template <auto Write>
void BM_WriteMemoryMap(benchmark::State& state) {
  const auto& profile = memory_profile();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    CountingBuffer sink;
    std::ostream out(&sink);
    if (!Write(out, profile, {.title = "full chip"}))
      state.SkipWithError("the map was not written");
    bytes = sink.bytes;
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_WriteMemoryMap<quarn_io::write_memory_map_svg>)
    ->Name("BM_WriteMemoryMapSvg")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMemoryMap<quarn_io::write_memory_map_html>)
    ->Name("BM_WriteMemoryMapHtml")
    ->Unit(benchmark::kMillisecond);

}  // namespace
