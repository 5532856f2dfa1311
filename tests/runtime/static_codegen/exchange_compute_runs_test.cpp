/*
 * Tests plan_exchange_compute_runs. It scans one tile's steps for chains of at least two
 * exchange-then-compute pairs repeating one call that takes no arguments. Each chain gets a table
 * of 4-byte entries at the cursor rounded up to a word, and the cursor advances past each table.
 * Each exchange step takes the next plan address in step order, inside a run or not. Every plan
 * must be used, and with planning disabled nothing is checked and the cursor is returned as given.
 * same_compute_abi decides which calls count as repeats.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "quarn_testing/static_codegen_fixtures.hpp"
#include "quarn_testing/static_codegen_workload.hpp"
#include "reference/exchange_compute_runs_reference.hpp"

namespace quarn_runtime::static_codegen {
namespace {

using quarn_compiler::LoweredComputeCommand;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::OpId;
using quarn_testing::static_codegen::compute_step;
using quarn_testing::static_codegen::exchange_step;
using quarn_testing::static_codegen::tile7_program;

// This wraps the steps in tile7_program. The default cursor is already word aligned, so tables
// start exactly there.
Result<ExchangeComputeRuns> runs(std::vector<LoweredTileStep> steps,
                                 const std::vector<std::uint32_t>& plan_addresses,
                                 std::uint32_t cursor = 0x53000, bool enabled = true) {
  return plan_exchange_compute_runs(tile7_program(std::move(steps)), plan_addresses, cursor,
                                    enabled);
}

// `pairs` exchange/compute pairs from `phase` on, all calling with input `input`.
std::vector<LoweredTileStep> pairs(std::uint64_t phase, std::size_t count, std::uint32_t input) {
  std::vector<LoweredTileStep> steps;
  for (std::size_t i = 0; i < count; ++i) {
    // Phases rise by two per pair, so exchange and compute alternate with distinct phase numbers.
    steps.push_back(exchange_step(phase + 2 * i, true));
    steps.push_back(compute_step(phase + 2 * i + 1, input, {}));
  }
  return steps;
}

// These are word-aligned addresses 0x20 apart: 0x52000, 0x52020 and so on.
std::vector<std::uint32_t> plans(std::size_t count) {
  std::vector<std::uint32_t> addresses;
  for (std::size_t i = 0; i < count; ++i)
    addresses.push_back(0x52000 + 0x20 * static_cast<std::uint32_t>(i));
  return addresses;
}

TEST(ExchangeComputeRuns, FindsMaximalChainsInStepOrder) {
  EXPECT_EQ(runs(pairs(0, 1, 0x54000), plans(1)),
            (ExchangeComputeRuns{.runs = {}, .end_cursor = 0x53000}));
  // Cursor 0x53001 rounds up to 0x53004, and two entries end the table at 0x5300C. Each entry is
  // its plan address with the low bit set.
  EXPECT_EQ(runs(pairs(0, 2, 0x54000), plans(2), 0x53001),
            (ExchangeComputeRuns{.runs = {{.start_step = 0,
                                           .iterations = 2,
                                           .table_address = 0x53004,
                                           .table_entries = {0x52001, 0x52021}}},
                                 .end_cursor = 0x5300C}));

  // An argument-taking call is skipped one step at a time; two chains of different calls follow
  // each other directly; an idle step ends the second.
  std::vector<LoweredTileStep> steps{exchange_step(0, true), compute_step(1, 0x54000, {4})};
  for (auto& step : pairs(2, 2, 0x54000)) steps.push_back(step);
  for (auto& step : pairs(6, 3, 0x58000)) steps.push_back(step);
  // The idle step lands before the last 0x58000 pair. Steps 6 to 9 form one run, the idle step is
  // 10, and the third run starts at 11.
  steps.insert(steps.end() - 2, LoweredTileStep{LoweredTileStep::IdleCompute{OpId{0}, 10}});
  steps.push_back(exchange_step(12, false));
  steps.push_back(compute_step(13, 0x58000, {}));
  // Plans are counted over all seven exchanges, including step 0, which lies outside every run.
  // The last entry, 0x520C0, lacks the low bit because exchange_step(12, false) made its exchange.
  EXPECT_EQ(runs(steps, plans(7)), (ExchangeComputeRuns{
                                       .runs = {{.start_step = 2,
                                                 .iterations = 2,
                                                 .table_address = 0x53000,
                                                 .table_entries = {0x52021, 0x52041}},
                                                {.start_step = 6,
                                                 .iterations = 2,
                                                 .table_address = 0x53008,
                                                 .table_entries = {0x52061, 0x52081}},
                                                {.start_step = 11,
                                                 .iterations = 2,
                                                 .table_address = 0x53010,
                                                 .table_entries = {0x520A1, 0x520C0}}},
                                       .end_cursor = 0x53018,
                                   }));
}

TEST(ExchangeComputeRuns, ReportsEveryFailure) {
  std::vector<LoweredTileStep> misaligned_outside = pairs(0, 2, 0x54000);
  misaligned_outside.insert(misaligned_outside.begin(), exchange_step(0, true));
  const struct {
    const char* message;
    std::vector<LoweredTileStep> steps;
    std::vector<std::uint32_t> plan_addresses;
    std::uint32_t cursor;
  } cases[] = {
      {"unused exchange plan while finding compact compute runs", pairs(0, 2, 0x54000), plans(3),
       0x53000},
      {"compact compute run exchange has no plan address", pairs(0, 2, 0x54000), plans(1), 0x53000},
      {"exchange plan address is not word aligned",
       pairs(0, 2, 0x54000),
       {0x52000, 0x52002},
       0x53000},
      {"compact exchange/compute run table address overflow", pairs(0, 2, 0x54000), plans(2),
       0xFFFFFFFD},
      {"compact exchange/compute run table address overflow", pairs(0, 2, 0x54000), plans(2),
       0xFFFFFFFC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto result = runs(c.steps, c.plan_addresses, c.cursor);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
  }

  // A misaligned plan outside every run, and surplus plans while disabled, are never examined.
  EXPECT_TRUE(runs(misaligned_outside, {0x52002, 0x52000, 0x52020}));
  EXPECT_EQ(runs(pairs(0, 2, 0x54000), plans(5), 0x53001, false),
            (ExchangeComputeRuns{.runs = {}, .end_cursor = 0x53001}));
}

// Op id, phase, input tensors, shape and metadata may differ. A change to operation name, output
// address, any input address or the argument list breaks equality.
TEST(SameComputeAbi, ComparesOnlyOperationAddressesAndArguments) {
  const LoweredComputeCommand base =
      std::get<LoweredTileStep::Compute>(compute_step(1, 0x54000, {}).value).command;
  LoweredComputeCommand relabelled = base;
  relabelled.op = OpId{77};
  relabelled.phase = 9;
  relabelled.inputs.clear();
  relabelled.specialization.shape = {1};
  relabelled.metadata["label"] = "other";
  EXPECT_TRUE(same_compute_abi(base, relabelled));

  LoweredComputeCommand renamed = base;
  renamed.specialization.operation = "add_f16";
  LoweredComputeCommand moved = base;
  moved.output_address += 4;
  LoweredComputeCommand reinput = base;
  reinput.input_addresses.back() += 4;
  LoweredComputeCommand argued = base;
  argued.arguments.push_back(0);
  for (const auto* other : {&renamed, &moved, &reinput, &argued}) {
    EXPECT_FALSE(same_compute_abi(base, *other)) << *other;
  }
}

TEST(ExchangeComputeRuns, MatchesTheReferenceOnAMixedProgram) {
  const auto work = quarn_testing::exchange_compute_workload(3000);
  // Cursor 0x53002 is unaligned, so the reference must agree on rounding as well as on the runs
  // found.
  const auto fast = plan_exchange_compute_runs(work.program, work.plan_addresses, 0x53002, true);
  ASSERT_TRUE(fast) << fast.error();
  EXPECT_GT(fast->runs.size(), 50U);
  EXPECT_EQ(fast, quarn_reference::plan_exchange_compute_runs(work.program, work.plan_addresses,
                                                              0x53002, true));
}

}  // namespace
}  // namespace quarn_runtime::static_codegen
