// plan_exchange_compute_runs on 100,000, 200,000 and 400,000 steps, beside the plain reference.

#include <benchmark/benchmark.h>

#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "quarn_testing/static_codegen_workload.hpp"
#include "reference/exchange_compute_runs_reference.hpp"

namespace {

// Plan is the planner function itself, given as a template argument, so each benchmark calls it
// directly.
template <auto Plan>
void run(benchmark::State& state) {
  // The workload's step count is the benchmark argument, and the workload is built before timing
  // starts.
  const auto work =
      quarn_testing::exchange_compute_workload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Both planners receive the same program, plan addresses, 0x53000 and true, so their times can
    // be compared directly.
    auto result = Plan(work.program, work.plan_addresses, 0x53000, true);
    // A planning error is reported through SkipWithError and marks the run as failed.
    if (!result) state.SkipWithError(result.error().message().c_str());
    benchmark::DoNotOptimize(result);
  }
}

void BM_plan_exchange_compute_runs(benchmark::State& state) {
  run<quarn_runtime::static_codegen::plan_exchange_compute_runs>(state);
}
void BM_reference_exchange_compute_runs(benchmark::State& state) {
  run<quarn_reference::plan_exchange_compute_runs>(state);
}

// The step counts double twice, so comparing the times at 100,000, 200,000 and 400,000 steps shows
// how planning time grows with program length.
BENCHMARK(BM_plan_exchange_compute_runs)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reference_exchange_compute_runs)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
