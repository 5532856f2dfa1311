// plan_static_templates on an encoder-like tile program (24 layer instances, about 48,000 steps,
// records of about two hundred words) and on two and four times as many layers, beside the plain
// reference.

#include <benchmark/benchmark.h>

#include "quarn/runtime/static_codegen/template_planning.hpp"
#include "quarn_testing/static_codegen_workload.hpp"
#include "reference/static_templates_reference.hpp"

namespace {

template <auto Plan>
void run(benchmark::State& state) {
  const auto work =
      quarn_testing::encoder_template_workload(static_cast<std::size_t>(state.range(0)));
  std::size_t record_words = 0;
  for (auto _ : state) {
    auto result = Plan(work.program, work.plan_addresses, work.plan_rows, work.plan_patches,
                       work.regions, 0x53000, true);
    if (!result) state.SkipWithError(result.error().message().c_str());
    if (result) record_words = result->plans.at(0).records.at(0).size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["record_words"] = static_cast<double>(record_words);
  state.counters["steps"] = static_cast<double>(work.program.steps.size());
}

void BM_plan_static_templates(benchmark::State& state) {
  run<quarn_runtime::static_codegen::plan_static_templates>(state);
}
void BM_reference_static_templates(benchmark::State& state) {
  run<quarn_reference::plan_static_templates>(state);
}

BENCHMARK(BM_plan_static_templates)->Arg(24)->Arg(48)->Arg(96)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reference_static_templates)->Arg(24)->Arg(48)->Arg(96)->Unit(benchmark::kMillisecond);

}  // namespace
