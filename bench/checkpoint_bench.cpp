// A whole checkpoint: a generated bfloat16 safetensors file of QUARN_CHECKPOINT_MIB MiB (2048 by
// default) in the page cache, quantized by the operation under `quantize-checkpoint`, beside a
// plain copy of the same file that reads and writes as the operation does: windows of 16 MiB
// taken in turn by the same threads, positioned writes into a temporary of the final size, synced
// and renamed. Bytes/s count the input file; the figure to compare is copy time / quantize time.
// `peak_rss_mib` is the process's peak resident memory after the run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quarn/io/safetensors.hpp"
#include "quarn/ops/checkpoint.hpp"
#include "quarn/ops/output_files.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MIB = 1 << 20;
constexpr std::uint64_t WINDOW = 16 * MIB;

fs::path directory() {
  static const fs::path path = [] {
    fs::path made =
        fs::temp_directory_path() / ("quarn_checkpoint_bench_" + std::to_string(::getpid()));
    fs::create_directories(made);
    std::atexit([] { fs::remove_all(directory()); });
    return made;
  }();
  return path;
}

// Weight-like bfloat16 values: 256 tensors of [rows, 4096] and a few small 1-D ones.
const fs::path& checkpoint() {
  static const fs::path path = [] {
    const char* size_text = std::getenv("QUARN_CHECKPOINT_MIB");
    const std::uint64_t total = (size_text != nullptr ? std::stoull(size_text) : 2048) * MIB;
    constexpr std::uint64_t tensors = 256;
    const std::uint64_t rows = total / tensors / (4096 * 2);
    std::vector<quarn_io::SafetensorsTensor> entries;
    for (std::uint64_t t = 0; t < tensors; ++t) {
      entries.push_back({.name = "layers." + std::to_string(t) + ".weight",
                         .dtype = quarn_io::SafetensorsDtype::BF16,
                         .shape = {rows, 4096}});
      if (t % 8 == 0) {
        entries.push_back({.name = "layers." + std::to_string(t) + ".norm",
                           .dtype = quarn_io::SafetensorsDtype::BF16,
                           .shape = {4096}});
      }
    }
    const fs::path made = directory() / "in.safetensors";
    if (!quarn_io::lay_out_safetensors(entries, made.string())) std::abort();
    const auto prefix = quarn_io::format_safetensors_header(entries, {}, made.string());
    if (!prefix) std::abort();
    std::ofstream out(made, std::ios::binary);
    out << *prefix;
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0F, 0.02F);
    std::vector<std::uint16_t> pattern(1 << 20);
    for (auto& value : pattern) {
      const float weight = normal(random);
      std::uint32_t bits = 0;
      std::memcpy(&bits, &weight, 4);
      value = static_cast<std::uint16_t>(bits >> 16);
    }
    std::uint64_t left = entries.back().end;
    while (left > 0) {
      const std::uint64_t chunk = std::min<std::uint64_t>(left, pattern.size() * 2);
      out.write(reinterpret_cast<const char*>(pattern.data()), static_cast<std::streamsize>(chunk));
      left -= chunk;
    }
    return made;
  }();
  return path;
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(fs::file_size(checkpoint())));
  state.counters["peak_rss_mib"] = peak_rss_mib();
}

void BM_QuantizeCheckpoint(benchmark::State& state) {
  const fs::path& input = checkpoint();
  const fs::path output = directory() / "quantized.safetensors";
  quarn_ops::Progress progress(false);
  for (auto _ : state) {
    const auto done = quarn_ops::quantize_checkpoint(
        input, output, {.threads = static_cast<std::uint64_t>(state.range(0))}, progress);
    if (!done) state.SkipWithError(done.error().message().c_str());
  }
  finish(state);
}
BENCHMARK(BM_QuantizeCheckpoint)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The plain copy: the same windows, threads and write discipline, no codec.
void copy_file(const fs::path& input, const fs::path& output, unsigned threads) {
  const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  const fs::path temporary = output.string() + ".tmp";
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const std::uint64_t size = fs::file_size(input);
  if (in < 0 || out < 0 || ::ftruncate(out, static_cast<off_t>(size)) != 0) std::abort();
  std::atomic<std::uint64_t> next{0};
  const auto work = [&] {
    std::unique_ptr<char[]> buffer(new char[WINDOW]);
    for (std::uint64_t at = next.fetch_add(WINDOW); at < size; at = next.fetch_add(WINDOW)) {
      const auto length = static_cast<std::size_t>(std::min(WINDOW, size - at));
      if (::pread(in, buffer.get(), length, static_cast<off_t>(at)) !=
          static_cast<ssize_t>(length)) {
        std::abort();
      }
      const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(buffer.get()),
                                             length);
      if (quarn_ops::write_at(out, bytes, at) != 0) std::abort();
    }
  };
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  if (::fsync(out) != 0) std::abort();
  ::close(out);
  ::close(in);
  fs::rename(temporary, output);
}

void BM_CopyCheckpoint(benchmark::State& state) {
  const fs::path& input = checkpoint();
  const fs::path output = directory() / "copied.safetensors";
  for (auto _ : state) copy_file(input, output, static_cast<unsigned>(state.range(0)));
  finish(state);
}
BENCHMARK(BM_CopyCheckpoint)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
