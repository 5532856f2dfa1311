// Reading and writing the full-chip executable graph (1,472 tiles, 256 allocations per tile)
// beside relocating it, in one run: a file round trip should cost less than the planning it
// feeds. Reading parses text already in memory; writing streams into a sink that only counts.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "quarn/io/executable_graph_file.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"
#include "quarn_testing/memory_workload.hpp"

namespace {

constexpr std::uint16_t FULL_CHIP = 1472;

class CountingBuffer : public std::streambuf {
 public:
  std::streamsize count = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize size) override {
    count += size;
    return size;
  }
  int_type overflow(int_type c) override {
    ++count;
    return c;
  }
};

const quarn_testing::RelocationWorkload& workload() {
  static const auto instance = quarn_testing::relocation_workload(FULL_CHIP);
  return instance;
}

const std::string& graph_text() {
  static const std::string text = [] {
    std::ostringstream out;
    quarn_io::write_executable_graph(out, workload().graph);
    return out.str();
  }();
  return text;
}

void BM_RelocateFullChipGraph(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = workload().graph;
    state.ResumeTiming();
    auto moved = quarn_runtime::relocate_transient_allocations_for_executables(
        graph, workload().topology, workload().reservations);
    if (!moved) state.SkipWithError(moved.error().message().c_str());
    benchmark::DoNotOptimize(moved);
  }
}

void BM_ReadFullChipGraph(benchmark::State& state) {
  const auto& text = graph_text();
  for (auto _ : state) {
    auto graph = quarn_io::parse_executable_graph(text, "graph.json");
    if (!graph) state.SkipWithError(graph.error().message().c_str());
    benchmark::DoNotOptimize(graph);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["file_bytes"] = static_cast<double>(text.size());
}

void BM_WriteFullChipGraph(benchmark::State& state) {
  std::int64_t bytes = 0;
  for (auto _ : state) {
    CountingBuffer sink;
    std::ostream out(&sink);
    quarn_io::write_executable_graph(out, workload().graph);
    bytes += sink.count;
  }
  state.SetBytesProcessed(bytes);
}

// The command's load of the graph file named by QUARN_BENCH_GRAPH_FILE (the Python benchmark sets
// it to compare quarn.read with the command reading the same file); skipped when unset.
void BM_ReadGraphFile(benchmark::State& state) {
  const char* file = std::getenv("QUARN_BENCH_GRAPH_FILE");
  if (file == nullptr) {
    state.SkipWithError("QUARN_BENCH_GRAPH_FILE is not set");
    return;
  }
  for (auto _ : state) {
    auto graph = quarn_io::read_executable_graph(file);
    if (!graph) state.SkipWithError(graph.error().message().c_str());
    benchmark::DoNotOptimize(graph);
  }
}

BENCHMARK(BM_RelocateFullChipGraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGraphFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFullChipGraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFullChipGraph)->Unit(benchmark::kMillisecond);

}  // namespace
