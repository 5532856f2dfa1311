// Reading and writing the full-chip executable graph (1,472 tiles, 256 allocations per tile)
// beside relocating it, in one run: a file round trip should cost less than the planning it
// feeds. Reading parses text already in memory; writing streams into a sink that only counts.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "quarn/io/executable_graph_file.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"
#include "quarn/workloads/example.hpp"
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
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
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

// The graph file named by QUARN_BENCH_GRAPH_FILE (the Python benchmark sets it to compare
// quarn.read with the command reading the same file); when unset, the whole-chip example's graph
// (24 layers, 67 MB), written once to a temporary file.
const std::filesystem::path& graph_file() {
  static const std::filesystem::path file = [] {
    if (const char* named = std::getenv("QUARN_BENCH_GRAPH_FILE"))
      return std::filesystem::path(named);
    auto path = std::filesystem::temp_directory_path() / "quarn-bench-example-graph.json";
    if (!quarn_io::write_executable_graph(path, quarn_workloads::make_example().graph)) {
      std::abort();
    }
    return path;
  }();
  return file;
}

void set_file_bytes(benchmark::State& state) {
  const auto bytes = std::filesystem::file_size(graph_file());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

// The command's load of the graph file: read, parsed, checked and built into the model.
void BM_ReadGraphFile(benchmark::State& state) {
  for (auto _ : state) {
    auto graph = quarn_io::read_executable_graph(graph_file());
    if (!graph) state.SkipWithError(graph.error().message().c_str());
    benchmark::DoNotOptimize(graph);
  }
  set_file_bytes(state);
}

// Every value of a parsed document visited: strings unescaped, numbers parsed.
std::size_t visit(simdjson::ondemand::value value) {
  using simdjson::ondemand::json_type;
  std::size_t count = 1;
  switch (value.type().value()) {
    case json_type::object:
      for (auto member : value.get_object()) {
        benchmark::DoNotOptimize(member.unescaped_key().value());
        count += visit(member.value());
      }
      break;
    case json_type::array:
      for (auto element : value.get_array()) count += visit(element.value());
      break;
    case json_type::string:
      benchmark::DoNotOptimize(value.get_string().value());
      break;
    case json_type::number:
      benchmark::DoNotOptimize(value.get_number().value());
      break;
    case json_type::boolean:
      benchmark::DoNotOptimize(value.get_bool().value());
      break;
    case json_type::null:
      benchmark::DoNotOptimize(value.is_null().value());
      break;
  }
  return count;
}

// The parser alone on the same file, already in memory, with its buffers reused: the speed that
// reading the graph file is measured against.
void BM_ParseGraphJson(benchmark::State& state) {
  const auto text = simdjson::padded_string::load(graph_file().string()).value();
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    auto document = parser.iterate(text).value();
    benchmark::DoNotOptimize(visit(document.get_value().value()));
  }
  set_file_bytes(state);
}

BENCHMARK(BM_RelocateFullChipGraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseGraphJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGraphFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFullChipGraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFullChipGraph)->Unit(benchmark::kMillisecond);

}  // namespace
