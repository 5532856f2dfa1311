// Profiles every tile of a full-chip schedule: 1,472 tile programs of 2,000 lowered steps (1,000
// phases alternating compute and exchange, three epochs per exchange), and the same at twice the
// steps per tile and at twice the tiles. The indexed driver is linear in tiles x steps, building
// records; the table path builds the same steps as table rows, and both report the bytes their
// profiles hold per step. Scanning the schedule per step costs tiles x commands per phase for every
// step, shown on 16 tiles. The whole-chip entry point (tables) runs on 1 and 2 threads, beside its
// serial part (the schedule index) and a deep copy of its result, which shows what its allocations
// and writes alone gain from threads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quarn/runtime/profile/profile_steps.hpp"
#include "quarn/runtime/profile/schedule_index.hpp"
#include "src/common/parallel_for_tiles.hpp"

namespace {

using quarn_compiler::KernelCommand;
using quarn_compiler::LoweredComputeCommand;
using quarn_compiler::LoweredTileProgram;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::OpId;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::TensorId;
using quarn_runtime::ProfileGranularity;

constexpr std::size_t PROGRAM_KINDS = 8;
constexpr std::uint64_t EPOCHS = 3;

quarn_compiler::SpecializationKey key() {
  return {.operation = "gemm_f32",
          .shape = {64, 64, 64},
          .worker_count = 6,
          .role = "inner",
          .alignment = 32};
}

// Three of four tiles have a command in each compute phase; every tile sends to its neighbour.
Schedule full_chip_schedule(std::uint16_t tiles, std::size_t phases) {
  Schedule schedule{.tile_count = tiles};
  schedule.phases.reserve(phases);
  for (std::size_t p = 0; p < phases; ++p) {
    if (p % 2 == 0) {
      Phase::Compute compute{.op = OpId{p}};
      for (std::uint16_t t = 0; t < tiles; ++t) {
        if ((t + p) % 4 == 0) continue;
        compute.commands.push_back(KernelCommand{.tile = t,
                                                 .output = TensorId{p},
                                                 .inputs = {TensorId{1}},
                                                 .arguments = {64},
                                                 .specialization = key(),
                                                 .metadata = {{"layer", "3"}}});
      }
      schedule.phases.push_back({std::move(compute)});
    } else {
      Phase::Exchange exchange;
      for (std::uint16_t t = 0; t < tiles; ++t) {
        exchange.transfers.push_back(
            {.source_tile = t,
             .destination_tile = static_cast<std::uint16_t>((t + 1) % tiles),
             .tensor = TensorId{p},
             .bytes = 1024});
      }
      schedule.phases.push_back({std::move(exchange)});
    }
  }
  return schedule;
}

// A few lowered programs following the schedule's phases (a compute or idle step per compute
// phase, three epochs per exchange phase); tile t runs program t mod PROGRAM_KINDS under its own
// tile number, which keeps the input small without changing the work per step.
std::vector<LoweredTileProgram> program_kinds(std::size_t phases) {
  const auto row = quarn_compiler::make_row({0x40C00001, 2, 3});
  std::vector<LoweredTileProgram> programs(PROGRAM_KINDS);
  for (std::size_t k = 0; k < PROGRAM_KINDS; ++k) {
    auto& steps = programs[k].steps;
    steps.reserve(phases * 2);
    for (std::size_t p = 0; p < phases; ++p) {
      if (p % 2 == 1) {
        for (std::uint64_t e = 0; e < EPOCHS; ++e) {
          steps.push_back({LoweredTileStep::Exchange{.phase = p, .epoch = e, .row = row}});
        }
      } else if ((k + p) % 4 == 0) {
        steps.push_back({LoweredTileStep::IdleCompute{.op = OpId{p}, .phase = p}});
      } else {
        steps.push_back(
            {LoweredTileStep::Compute{LoweredComputeCommand{.op = OpId{p},
                                                            .phase = p,
                                                            .output = TensorId{p},
                                                            .inputs = {TensorId{1}},
                                                            .output_address = 0x80000,
                                                            .input_addresses = {0x50000},
                                                            .arguments = {64},
                                                            .specialization = key(),
                                                            .metadata = {{"layer", "3"}}}}});
      }
    }
  }
  return programs;
}

// One distinct program per tile, tile t a copy of program kind t mod PROGRAM_KINDS.
std::vector<LoweredTileProgram> full_chip_programs(std::uint16_t tiles, std::size_t phases) {
  const auto kinds = program_kinds(phases);
  std::vector<LoweredTileProgram> programs;
  programs.reserve(tiles);
  for (std::uint16_t t = 0; t < tiles; ++t) {
    programs.push_back(kinds[t % PROGRAM_KINDS]);
    programs.back().tile = t;
  }
  return programs;
}

// Heap and inline bytes of one record: the step, its texts beyond the inline buffer, and its
// metadata entries with theirs.
std::size_t record_bytes(const quarn_package::ProfileStep& step) {
  const auto text = [](const std::string& s) {
    return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
  };
  std::size_t bytes = sizeof(step) + text(step.operation) + text(step.kernel) +
                      step.metadata.capacity() * sizeof(quarn_package::ProfileMetadata);
  for (const auto& entry : step.metadata) bytes += text(entry.name) + text(entry.value);
  return bytes;
}

// The "bytes_per_step" counter: what every tile's profile holds, over its steps, measured once
// outside the timing with `bytes(program)` returning (bytes, steps) of one tile.
template <class Bytes>
void count_bytes_per_step(benchmark::State& state, std::vector<LoweredTileProgram>& programs,
                          std::uint16_t tiles, Bytes&& bytes) {
  std::size_t total = 0;
  std::size_t steps = 0;
  for (std::uint16_t t = 0; t < tiles; ++t) {
    auto& program = programs[t % PROGRAM_KINDS];
    program.tile = t;
    const auto [tile_bytes, tile_steps] = bytes(program);
    total += tile_bytes;
    steps += tile_steps;
  }
  state.counters["bytes_per_step"] =
      static_cast<double>(total) / static_cast<double>(std::max<std::size_t>(steps, 1));
}

// Arguments: tiles, lowered steps per tile, granularity.
void BM_ProfileStepsIndexed(benchmark::State& state) {
  const auto tiles = static_cast<std::uint16_t>(state.range(0));
  const auto phases = static_cast<std::size_t>(state.range(1)) / 2;
  const auto granularity = static_cast<ProfileGranularity>(state.range(2));
  const auto schedule = full_chip_schedule(tiles, phases);
  auto programs = program_kinds(phases);
  std::uint64_t steps = 0;
  for (auto _ : state) {
    const quarn_runtime::ProfileScheduleIndex index(schedule);
    for (std::uint16_t t = 0; t < tiles; ++t) {
      auto& program = programs[t % PROGRAM_KINDS];
      program.tile = t;
      const auto profile = quarn_runtime::profile_steps(index, program, granularity);
      steps += profile.steps.size();
      benchmark::DoNotOptimize(profile);
    }
  }
  state.counters["steps"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
  const quarn_runtime::ProfileScheduleIndex index(schedule);
  count_bytes_per_step(state, programs, tiles, [&](const LoweredTileProgram& program) {
    const auto profile = quarn_runtime::profile_steps(index, program, granularity);
    std::size_t bytes = profile.steps.capacity() * sizeof(quarn_package::ProfileStep) -
                        profile.steps.size() * sizeof(quarn_package::ProfileStep);
    for (const auto& step : profile.steps) bytes += record_bytes(step);
    return std::pair{bytes, profile.steps.size()};
  });
}

// Arguments: tiles, lowered steps per tile, granularity.
void indexed_arguments(benchmark::internal::Benchmark* registered) {
  registered->ArgNames({"tiles", "steps", "granularity"})
      ->Args({1472, 2000, 1})
      ->Args({1472, 4000, 1})
      ->Args({2944, 2000, 1})
      ->Args({1472, 2000, 2})
      ->Args({1472, 4000, 2})
      ->Args({2944, 2000, 2})
      ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ProfileStepsIndexed)->Apply(indexed_arguments);

// The same profiles built straight into tables.
void BM_ProfileStepsTable(benchmark::State& state) {
  const auto tiles = static_cast<std::uint16_t>(state.range(0));
  const auto phases = static_cast<std::size_t>(state.range(1)) / 2;
  const auto granularity = static_cast<ProfileGranularity>(state.range(2));
  const auto schedule = full_chip_schedule(tiles, phases);
  auto programs = program_kinds(phases);
  std::uint64_t steps = 0;
  for (auto _ : state) {
    const quarn_runtime::ProfileScheduleIndex index(schedule);
    for (std::uint16_t t = 0; t < tiles; ++t) {
      auto& program = programs[t % PROGRAM_KINDS];
      program.tile = t;
      const auto profile = quarn_runtime::profile_steps_table(index, program, granularity);
      steps += profile.steps.size();
      benchmark::DoNotOptimize(profile);
    }
  }
  state.counters["steps"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
  const quarn_runtime::ProfileScheduleIndex index(schedule);
  count_bytes_per_step(state, programs, tiles, [&](const LoweredTileProgram& program) {
    const auto profile = quarn_runtime::profile_steps_table(index, program, granularity);
    return std::pair{profile.steps.memory_bytes(), profile.steps.size()};
  });
}
BENCHMARK(BM_ProfileStepsTable)->Apply(indexed_arguments);

constexpr std::uint16_t FULL_CHIP_TILES = 1472;

// Arguments: lowered steps per tile, granularity, threads; wall and process CPU time.
void full_chip_arguments(benchmark::internal::Benchmark* registered) {
  registered->ArgNames({"steps", "granularity", "threads"})
      ->ArgsProduct({{200}, {1, 2}, {1, 2}})
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->Unit(benchmark::kMillisecond);
}

// The whole-chip entry point, which builds tables, on 1,472 distinct tile programs at 200 lowered
// steps each; freeing them is left out of the timing.
void BM_ProfileStepsFullChip(benchmark::State& state) {
  const auto phases = static_cast<std::size_t>(state.range(0)) / 2;
  const auto granularity = static_cast<ProfileGranularity>(state.range(1));
  const auto threads = static_cast<unsigned>(state.range(2));
  const auto schedule = full_chip_schedule(FULL_CHIP_TILES, phases);
  const auto programs = full_chip_programs(FULL_CHIP_TILES, phases);
  for (auto _ : state) {
    auto profiles =
        quarn_runtime::profile_steps_tables(schedule, programs, granularity, threads).value();
    benchmark::DoNotOptimize(profiles);
    state.PauseTiming();
    profiles = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ProfileStepsFullChip)->Apply(full_chip_arguments);

// A reference for the whole-chip entry point: a deep copy of the profiles it returns, on the same
// threads and the same per-tile loop. It allocates and writes the same records, reading them
// instead of building them, so its speed-up shows what that memory traffic alone gains from
// threads.
void BM_ProfileStepsCopy(benchmark::State& state) {
  const auto phases = static_cast<std::size_t>(state.range(0)) / 2;
  const auto granularity = static_cast<ProfileGranularity>(state.range(1));
  const auto threads = static_cast<unsigned>(state.range(2));
  const auto profiles = quarn_runtime::profile_steps_tables(
                            full_chip_schedule(FULL_CHIP_TILES, phases),
                            full_chip_programs(FULL_CHIP_TILES, phases), granularity, 1)
                            .value();
  for (auto _ : state) {
    std::vector<quarn_runtime::ProfileStepsTable> copies(profiles.size());
    quarn::detail::parallel_for_tiles(profiles.size(), threads,
                                      [&](std::size_t i) { copies[i] = profiles[i]; });
    benchmark::DoNotOptimize(copies);
    state.PauseTiming();
    copies = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ProfileStepsCopy)->Apply(full_chip_arguments);

// The serial part of the whole-chip entry point: indexing the schedule once.
void BM_ProfileScheduleIndex(benchmark::State& state) {
  const auto schedule =
      full_chip_schedule(FULL_CHIP_TILES, static_cast<std::size_t>(state.range(0)) / 2);
  for (auto _ : state) {
    const quarn_runtime::ProfileScheduleIndex index(schedule);
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_ProfileScheduleIndex)->ArgName("steps")->Arg(200)->Unit(benchmark::kMillisecond);

// The scanning driver on the first 16 tiles of the same schedules.
void BM_ProfileStepsScanning16Tiles(benchmark::State& state) {
  const auto tiles = static_cast<std::uint16_t>(state.range(0));
  const auto phases = static_cast<std::size_t>(state.range(1)) / 2;
  const auto granularity = static_cast<ProfileGranularity>(state.range(2));
  const auto schedule = full_chip_schedule(tiles, phases);
  auto programs = program_kinds(phases);
  for (auto _ : state) {
    for (std::uint16_t t = 0; t < 16; ++t) {
      auto& program = programs[t % PROGRAM_KINDS];
      program.tile = t;
      benchmark::DoNotOptimize(quarn_runtime::profile_steps(schedule, program, granularity));
    }
  }
}
BENCHMARK(BM_ProfileStepsScanning16Tiles)
    ->ArgNames({"tiles", "steps", "granularity"})
    ->Args({1472, 2000, 1})
    ->Args({2944, 2000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
