// Profile steps found by scanning the schedule against the same steps answered by a
// `ProfileScheduleIndex`, and against the table the index builds: the same profile at every
// granularity, or the same std::logic_error.
//
// Input: the schedule's phases (compute phases with commands on a few tiles, exchange phases with
// transfers), the profiled tile, its lowered steps (phases mostly ascending, now and then past
// the schedule), and the granularity.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "quarn/runtime/profile/profile_steps.hpp"
#include "quarn/runtime/profile/schedule_index.hpp"
#include "quarn_testing/static_codegen_fixtures.hpp"

namespace {

using quarn_compiler::LoweredTileStep;
using quarn_compiler::Phase;
using quarn_compiler::TensorId;
using quarn_runtime::ProfileGranularity;

quarn_compiler::KernelCommand command(quarn_fuzz::FuzzInput& in) {
  static const char* const OPERATIONS[] = {"gemm_f16_accumulate", "add_f16"};
  quarn_compiler::KernelCommand result{
      .tile = static_cast<std::uint16_t>(in.below(3)),
      .output = TensorId{in.below(4)},
      .inputs = {TensorId{in.below(4)}},
      .arguments = {},
      .specialization = {.operation = OPERATIONS[in.below(2)],
                         .shape = {in.below(4)},
                         .worker_count = static_cast<std::uint8_t>(in.below(7)),
                         .role = in.flag() ? "inner-block-3" : "",
                         .alignment = 32}};
  if (in.flag()) result.metadata["layer"] = std::to_string(in.below(3));
  return result;
}

// Both answers, or both exception messages, must agree.
template <class Profile>
std::string outcome(Profile profile, quarn_runtime::ProfileSteps& steps) {
  try {
    steps = profile();
    return {};
  } catch (const std::logic_error& error) {
    return std::string("logic_error: ") + error.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fixtures = quarn_testing::static_codegen;
  quarn_fuzz::FuzzInput in(data, size);
  quarn_compiler::Schedule schedule;
  schedule.tile_count = 3;
  for (unsigned p = in.below(7); p > 0; --p) {
    if (in.flag()) {
      Phase::Compute compute{.op = quarn_compiler::OpId{in.below(8)}};
      for (unsigned c = in.below(4); c > 0; --c) compute.commands.push_back(command(in));
      schedule.phases.push_back({std::move(compute)});
    } else {
      Phase::Exchange exchange;
      for (unsigned t = in.below(4); t > 0; --t) {
        exchange.transfers.push_back({.source_tile = static_cast<std::uint16_t>(in.below(3)),
                                      .destination_tile = static_cast<std::uint16_t>(in.below(3)),
                                      .tensor = TensorId{in.below(4)},
                                      .bytes = in.size()});
      }
      schedule.phases.push_back({std::move(exchange)});
    }
  }
  quarn_compiler::LoweredTileProgram program{.tile = static_cast<std::uint16_t>(in.below(3))};
  std::uint64_t phase = 0;
  for (unsigned i = in.below(16); i > 0; --i) {
    phase += in.below(4) / 2;
    const std::uint64_t at = in.below(16) == 0 ? schedule.phases.size() + in.below(2) : phase;
    switch (in.below(3)) {
      case 0:
        program.steps.push_back(fixtures::exchange_step(at, in.flag()));
        std::get<LoweredTileStep::Exchange>(program.steps.back().value).epoch = in.below(2);
        break;
      case 1:
        program.steps.push_back(
            {LoweredTileStep::IdleCompute{.op = quarn_compiler::OpId{in.below(8)}, .phase = at}});
        break;
      default:
        program.steps.push_back(fixtures::compute_step(at, 0x54000, {}));
        break;
    }
  }
  const auto granularity = static_cast<ProfileGranularity>(in.below(3));

  quarn_runtime::ProfileSteps scanned;
  quarn_runtime::ProfileSteps indexed;
  const auto scan = outcome(
      [&] { return quarn_runtime::profile_steps(schedule, program, granularity); }, scanned);
  const quarn_runtime::ProfileScheduleIndex index(schedule);
  const auto lookup =
      outcome([&] { return quarn_runtime::profile_steps(index, program, granularity); }, indexed);
  // The table path builds the very records of the record path, or fails the same way.
  quarn_runtime::ProfileSteps tabled;
  const auto table = outcome(
      [&] { return quarn_runtime::profile_steps_table(index, program, granularity).records(); },
      tabled);
  if (scan != lookup || scanned != indexed || table != scan || tabled != scanned) std::abort();
  return 0;
}
