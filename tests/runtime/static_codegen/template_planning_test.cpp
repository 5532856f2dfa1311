/*
 * Checks plan_static_templates, which turns the repeated phase ranges of a lowered tile program
 * into one template plan per region. Each plan holds steps common to all instances, one record of
 * per-instance words for each instance, and patches from each record to the next. Record and patch
 * addresses are laid out from a start cursor, and the result returns the advanced cursor; the
 * cyclic flag adds a patch from the last record back to the first. The tests pin the whole plan of
 * the rotated-work fixture, cover idle phases and null rows, and map each rejected input to its
 * exact error message. They also exercise the phase-to-step helpers and compare a generated
 * encoder against the reference planner.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarn/arithmetic.hpp"
#include "quarn/runtime/static_codegen/template_planning.hpp"
#include "quarn_testing/static_codegen_fixtures.hpp"
#include "quarn_testing/static_codegen_workload.hpp"
#include "reference/static_templates_reference.hpp"

namespace quarn_runtime::static_codegen {
namespace {

using quarn::PhaseRange;
using quarn::StepRange;
using quarn_compiler::LoweredTileProgram;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::OpId;
using quarn_testing::static_codegen::compute_step;
using quarn_testing::static_codegen::constant;
using quarn_testing::static_codegen::exchange_step;
using quarn_testing::static_codegen::number;
using quarn_testing::static_codegen::record;
using quarn_testing::static_codegen::RotatedWorkInputs;
using quarn_testing::static_codegen::symbol;
using quarn_testing::static_codegen::tile7_program;
using Word = StaticTemplateRecordWord;
using PatchValue = StaticTemplatePatchValue;

// Patch entry shorthands. A delta is a signed 16-bit change to a numeric word; a whole word
// replaces the slot when the change does not fit or a word is not a number.
StaticTemplatePatchEntry delta(std::uint16_t slot, std::int16_t amount) {
  return {.slot = slot, .value = PatchValue{PatchValue::Delta{amount}}};
}
StaticTemplatePatchEntry whole(std::uint16_t slot, Word word) {
  return {.slot = slot, .value = PatchValue{PatchValue::Word{std::move(word)}}};
}

// Runs the planner on the fixture's inputs and its own cursor, so each test varies only the inputs
// it edits and the cyclic flag.
Result<StaticTemplatePlans> plan(const RotatedWorkInputs& in, bool cyclic) {
  return plan_static_templates(in.program, in.plan_addresses, in.plan_rows, in.plan_patches,
                               in.regions, in.cursor, cyclic);
}

// The whole plan of the rotated-work scenario; `cyclic` adds the patch back to record 0.
StaticTemplatePlans rotated_work_plan(bool cyclic) {
  constexpr std::uint32_t cursor = 0x53002;
  // Words that differ between the two instances become record slots, which the steps name through
  // record(n). Slot 2 holds the plan addresses 0x52000 and 0x52020, slot 3 the flags 1 and 0 (used
  // both as the exchange's active word and as the add's condition), and slot 5 the operand 0x54000
  // or 0x5C000. Values equal in both instances, such as 0x80000, stay constants.
  StaticTemplatePlan expected{
      .name = "encoder_layer",
      .instance_steps = {{0, 3}, {3, 5}},
      .record_addresses = {cursor + 2, cursor + 2},
      .record_secondary_addresses = {cursor + 14, cursor + 14},
      .record_split = 3,
      .records =
          {
              {number(0x78001238), number(3), number(0x52000), number(1),
               symbol("quarn_stack_gemm_f16_accumulate"), number(0x54000)},
              {number(0), number(4), number(0x52020), number(0), symbol("quarn_stack_add_f16"),
               number(0x5C000)},
          },
      .patch_addresses = {{cursor + 26, cursor + 26, cursor + 26, cursor + 26},
                          {cursor + 26, cursor + 46, cursor + 46, cursor + 70}},
      .patches =
          {
              {},
              {whole(0, number(0)), delta(1, 1), delta(2, 32), delta(3, -1),
               whole(4, symbol("quarn_stack_add_f16")), whole(5, number(0x5C000))},
          },
      .shared_address = 0,
      .shared = {},
      .steps =
          {
              {StaticTemplateStep::Exchange{
                  .sender_word_offset = 1,
                  .sender_address = std::nullopt,
                  .sender_instruction = record(0),
                  .plan_words = {{.index = 2, .value = record(1)}},
                  .plan_address = record(2),
                  .active = record(3),
              }},
              {StaticTemplateStep::Compute{
                  .operation = "gemm_f16_accumulate",
                  .operands = {constant(0x80000), constant(0x50000), record(5)},
                  .kernel = record(4),
                  .condition = std::nullopt,
              }},
              {StaticTemplateStep::Compute{
                  .operation = "add_f16",
                  .operands = {constant(0x80000), constant(0x50000), constant(0x58000)},
                  .kernel = std::nullopt,
                  .condition = record(3),
              }},
          },
  };
  // In the forward patch from record 0 to record 1, 3 to 4 is delta(1), 0x52000 to 0x52020 is
  // delta(32), and 0x54000 to 0x5C000 is +32768, so it must be the whole word. Record 0's empty
  // patch has all four segment addresses at cursor + 26, where the next patch starts, so it takes
  // no words. The non-cyclic plan ends where the second patch ends, at cursor + 70.
  if (!cyclic) return {.plans = {expected}, .end_cursor = cursor + 70};
  // The cyclic back patch fills the next 40 words. Its last slot changes by -32768, which fits a
  // delta although the forward change of +32768 did not.
  expected.patch_addresses.push_back({cursor + 70, cursor + 90, cursor + 90, cursor + 110});
  expected.patches.push_back({whole(0, number(0x78001238)), delta(1, -1), delta(2, -32),
                              delta(3, 1), whole(4, symbol("quarn_stack_gemm_f16_accumulate")),
                              delta(5, -32768)});
  return {.plans = {expected}, .end_cursor = cursor + 110};
}

// Both variants come from the same inputs, so they may differ only by the appended back patch and
// the later end cursor.
TEST(PlanStaticTemplates, PinsTheRotatedWorkPlan) {
  const RotatedWorkInputs in;
  EXPECT_EQ(plan(in, true), rotated_work_plan(true));
  EXPECT_EQ(plan(in, false), rotated_work_plan(false));
}

TEST(PlanStaticTemplates, DisagreeingSenderOffsetsAddPerInstanceAddresses) {
  RotatedWorkInputs in;
  // Instance 1 gets a different word offset, word address and instruction.
  in.plan_patches[1] = StaticPlanPatch{.word_address = 0x52028, .word_offset = 2, .instruction = 5};
  const auto result = plan(in, false);
  ASSERT_TRUE(result);
  // With disagreeing offsets the sender address becomes the per-instance record 0. This moves the
  // sender instruction to record 1 and the plan address from record 2 to record 3, compared with
  // the pinned plan, while the offset field still reads 1.
  const auto& exchange = std::get<StaticTemplateStep::Exchange>(result->plans[0].steps[0].value);
  EXPECT_EQ(exchange.sender_word_offset, std::optional<std::uint16_t>(1));
  EXPECT_EQ(exchange.sender_address, record(0));
  EXPECT_EQ(exchange.sender_instruction, record(1));
  EXPECT_EQ(exchange.plan_address, record(3));
}

TEST(PlanStaticTemplates, IdlePhasesEmptyRowsAndUnusedExchanges) {
  // Idle compute steps fill phases 1 and 3, and the exchange of phase 2 has its row pointer
  // cleared.
  const LoweredTileStep idle{LoweredTileStep::IdleCompute{.op = OpId{9}, .phase = 1}};
  LoweredTileStep idle_later = idle;
  std::get<LoweredTileStep::IdleCompute>(idle_later.value).phase = 3;
  LoweredTileStep empty_row = exchange_step(2, true);
  std::get<LoweredTileStep::Exchange>(empty_row.value).row = nullptr;
  // Phases 0..3 form two instances; the trailing exchange of phase 4 is in no template and has
  // no plan data.
  const LoweredTileProgram program =
      tile7_program({exchange_step(0, false), idle, empty_row, idle_later, exchange_step(4, true)});
  const std::vector<std::uint32_t> addresses{0x100, 0x200};
  const std::vector<std::vector<std::uint32_t>> rows{{7}, {7}};
  // An empty patch list is accepted; in the expected exchange step below every sender field is
  // empty.
  const std::vector<std::optional<StaticPlanPatch>> patches;
  const std::vector<StaticTemplateRegion> regions{
      {.name = "t", .phase_instances = {{0, 2}, {2, 4}}}};
  const auto result =
      plan_static_templates(program, addresses, rows, patches, regions, 0x1001, false);
  ASSERT_TRUE(result);
  // Relative phase 0 is the exchange and relative phase 1 the idle step, so the template body has
  // exactly two steps.
  const auto& steps = result->plans[0].steps;
  ASSERT_EQ(steps.size(), 2U);
  EXPECT_EQ(steps[0], (StaticTemplateStep{StaticTemplateStep::Exchange{
                          .sender_word_offset = std::nullopt,
                          .sender_address = std::nullopt,
                          .sender_instruction = std::nullopt,
                          .plan_words = {},
                          .plan_address = record(0),
                          .active = record(1),
                      }}));
  EXPECT_EQ(steps[1], StaticTemplateStep{StaticTemplateStep::Idle{}});
  // With the row null no plan word is recorded, so each record holds just the plan address and the
  // active flag. The first instance, whose exchange_step was built with false, gets 0x100 and 0;
  // the second gets 0x200 and 1.
  EXPECT_EQ(result->plans[0].records, (std::vector<std::vector<Word>>{{number(0x100), number(0)},
                                                                      {number(0x200), number(1)}}));

  // With no regions nothing is planned and the cursor comes back unchanged, even in cyclic mode.
  const std::vector<StaticTemplateRegion> none;
  EXPECT_EQ(plan_static_templates(program, addresses, rows, patches, none, 0x1001, true),
            (StaticTemplatePlans{.plans = {}, .end_cursor = 0x1001}));
}

// One input set expected to fail. The defaults give no plan data, no regions and cursor 0x53000,
// so each case sets only the inputs its check needs.
struct FailureCase {
  const char* message;
  LoweredTileProgram program;
  std::vector<std::uint32_t> addresses{};
  std::vector<std::vector<std::uint32_t>> rows{};
  std::vector<std::optional<StaticPlanPatch>> patches{};
  std::vector<StaticTemplateRegion> regions{};
  std::uint32_t cursor = 0x53000;
};

// Two instances of phases [0, 2) and [2, 4), each an exchange and a call.
LoweredTileProgram two_layers() {
  return tile7_program({exchange_step(0, true), compute_step(1, 0x54000, {}),
                        exchange_step(2, true), compute_step(3, 0x58000, {})});
}

// Wraps the given phase instances as the single region "layer".
std::vector<StaticTemplateRegion> region(std::vector<PhaseRange> phases) {
  return {{.name = "layer", .phase_instances = std::move(phases)}};
}

TEST(PlanStaticTemplates, ReportsEveryFailure) {
  const std::vector<std::uint32_t> two_addresses{0x52000, 0x52020};
  const std::vector<std::vector<std::uint32_t>> two_rows{{1}, {2}};
  const auto layers = region({{0, 2}, {2, 4}});
  // In a 65537-word row, changing only the last word needs patch slot 65536, which exceeds 16
  // bits.
  std::vector<std::uint32_t> long_row(65537, 0);
  std::vector<std::uint32_t> long_row_changed = long_row;
  long_row_changed.back() = 1;
  // An extra phase-0 exchange gives the first instance two exchanges there, against one in phase 2
  // of the second instance.
  LoweredTileProgram two_wide = two_layers();
  two_wide.steps.insert(two_wide.steps.begin() + 1, exchange_step(0, true));
  // Step 3 becomes an exchange, so relative phase 1 is a call in one instance and an exchange in
  // the other.
  LoweredTileProgram mixed = two_layers();
  mixed.steps[3] = exchange_step(3, true);
  // The second instance's call gains an input address, so its call no longer matches the first
  // instance's.
  LoweredTileProgram many_inputs = two_layers();
  std::get<LoweredTileStep::Compute>(many_inputs.steps[3].value)
      .command.input_addresses.push_back(1);

  // two_layers has two exchanges, so three plan addresses, rows or patches leave one unused. {0,
  // 4} is a single instance, {5, 7} covers no step, and {0, 1} with {2, 3} leaves phase 1 outside
  // every instance. {0, 1} against {1, 4} differ in phase count. Of the cursors near the top of
  // the 32-bit range, 0xFFFFFFFD and 0xFFFFFFF4 leave too little room for the records, while
  // 0xFFFFFFE8 fits the records but not the patches.
  const FailureCase cases[] = {
      {.message = "unused exchange plan while planning static templates",
       .program = two_layers(),
       .addresses = {1, 2, 3}},
      {.message = "unused exchange plan row while planning static templates",
       .program = two_layers(),
       .rows = {{}, {}, {}}},
      {.message = "unused exchange plan patch while planning static templates",
       .program = two_layers(),
       .patches = {std::nullopt, std::nullopt, std::nullopt}},
      {.message = "template layer requires at least two instances",
       .program = two_layers(),
       .regions = region({{0, 4}})},
      {.message = "static template phase range is empty",
       .program = two_layers(),
       .regions = region({{0, 2}, {2, 2}})},
      {.message = "static template phase range does not map to contiguous tile steps",
       .program = two_layers(),
       .regions = region({{0, 2}, {5, 7}})},
      {.message = "static template phase range does not map to contiguous tile steps",
       .program = tile7_program({exchange_step(3, true), exchange_step(0, true),
                                 exchange_step(2, true), exchange_step(3, true)}),
       .regions = region({{0, 2}, {2, 4}})},
      {.message = "template layer instances must be ordered, contiguous, and non-overlapping",
       .program =
           tile7_program({exchange_step(0, true), exchange_step(1, true), exchange_step(2, true)}),
       .regions = region({{0, 1}, {2, 3}})},
      {.message = "template layer instances must be ordered, contiguous, and non-overlapping",
       .program = two_layers(),
       .addresses = two_addresses,
       .rows = two_rows,
       .regions = {layers[0], {.name = "layer", .phase_instances = {{1, 3}, {3, 5}}}}},
      {.message = "template layer instances have different phase counts",
       .program = two_layers(),
       .regions = region({{0, 1}, {1, 4}})},
      {.message = "static template steps are not ordered by phase",
       .program = tile7_program({exchange_step(1, true), exchange_step(0, true),
                                 exchange_step(2, true), exchange_step(3, true)}),
       .regions = region({{0, 2}, {2, 4}})},
      {.message = "template layer changes phase kind in phase 1",
       .program = mixed,
       .addresses = two_addresses,
       .rows = two_rows,
       .regions = layers},
      {.message = "template layer changes exchange epoch count in phase 0",
       .program = two_wide,
       .addresses = {1, 2, 3},
       .rows = {{}, {}, {}},
       .regions = region({{0, 2}, {2, 4}})},
      {.message = "template exchange has no normalized row",
       .program = two_layers(),
       .addresses = two_addresses,
       .rows = {{1}},
       .regions = layers},
      {.message = "template exchange has no plan address",
       .program = two_layers(),
       .addresses = {0x52000},
       .rows = two_rows,
       .regions = layers},
      {.message = "out of range integral type conversion attempted",
       .program = two_layers(),
       .addresses = two_addresses,
       .rows = {long_row, long_row_changed},
       .regions = layers},
      // A region's phase count bounds its body and must fit a 16-bit relative phase; nothing is
      // built for the idle phases first.
      {.message = "out of range integral type conversion attempted",
       .program =
           tile7_program({exchange_step(0, true), exchange_step(std::uint64_t{1} << 24, true)}),
       .addresses = two_addresses,
       .rows = two_rows,
       .regions =
           region({{0, std::uint64_t{1} << 24}, {std::uint64_t{1} << 24, std::uint64_t{1} << 25}})},
      {.message = "out of range integral type conversion attempted",
       .program =
           tile7_program({exchange_step(0, true), exchange_step(std::uint64_t{1} << 40, true)}),
       .addresses = two_addresses,
       .rows = two_rows,
       .regions =
           region({{0, std::uint64_t{1} << 40}, {std::uint64_t{1} << 40, std::uint64_t{1} << 41}})},
      {.message = "template layer changes compute ABI in phase 1 call 0",
       .program = many_inputs,
       .addresses = two_addresses,
       .rows = two_rows,
       .regions = layers},
      {.message = "static template record address overflow",
       .program = two_layers(),
       .addresses = two_addresses,
       .rows = two_rows,
       .regions = layers,
       .cursor = 0xFFFFFFFD},
      {.message = "static template record address overflow",
       .program = two_layers(),
       .addresses = two_addresses,
       .rows = two_rows,
       .regions = layers,
       .cursor = 0xFFFFFFF4},
      {.message = "static template patch address overflow",
       .program = two_layers(),
       .addresses = two_addresses,
       .rows = two_rows,
       .regions = layers,
       .cursor = 0xFFFFFFE8},
  };
  // Every case plans cyclically, so the back patch is planned as well. On an unexpected success
  // the plan is printed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto result =
        plan_static_templates(c.program, c.addresses, c.rows, c.patches, c.regions, c.cursor, true);
    ASSERT_FALSE(result) << result.value();
    EXPECT_EQ(result.error().message(), c.message);
  }
}

// Phases {1, 4} map to steps [1, 4). Splitting steps [1, 3) over phases [0, 3) gives one range per
// phase even when a phase is empty: phase 0 has no step there, so it gets {1, 1}.
TEST(PhaseStepRanges, SplitsAnInstanceByPhaseAndChecksItsBounds) {
  const LoweredTileProgram program = two_layers();
  EXPECT_EQ(phase_range_to_step_range(program, PhaseRange{1, 4}), (StepRange{1, 4}));
  EXPECT_EQ(phase_step_ranges(program, StepRange{1, 3}, PhaseRange{0, 3}),
            (std::vector<StepRange>{{1, 1}, {1, 2}, {2, 3}}));
  // Step 2 belongs to phase 2, outside phases [0, 2); this is reported as a phase-order error
  // rather than dropped.
  EXPECT_EQ(phase_step_ranges(program, StepRange{0, 3}, PhaseRange{0, 2}).error().message(),
            "static template steps are not ordered by phase");
  // Steps past the program's four steps are a precondition failure thrown as std::out_of_range.
  EXPECT_THROW((void)phase_step_ranges(program, StepRange{2, 5}, PhaseRange{2, 4}),
               std::out_of_range);
  // One range per phase: the count must fit 16 bits before anything is allocated.
  EXPECT_EQ(phase_step_ranges(program, StepRange{0, 4}, PhaseRange{0, 0xFFFF})->size(), 0xFFFFU);
  // 0x10000 phases is one past 16 bits, and 1 << 40 checks that a far larger count is also
  // rejected as a narrowing error.
  for (const std::uint64_t phases : {std::uint64_t{0x10000}, std::uint64_t{1} << 40}) {
    EXPECT_EQ(phase_step_ranges(program, StepRange{0, 4}, PhaseRange{0, phases}).error().message(),
              quarn::NARROWING_ERROR);
  }
  // step_phase reads a step's own phase; step 3 of two_layers is the call built for phase 3.
  EXPECT_EQ(step_phase(program.steps[3]), 3U);
}

// The whole Result is compared, so in both modes the reference must also succeed with an identical
// plan.
TEST(PlanStaticTemplates, MatchesTheReferenceOnASmallEncoder) {
  for (const bool cyclic : {false, true}) {
    SCOPED_TRACE(cyclic);
    const auto work = quarn_testing::encoder_template_workload(6, 3, 4, 20);
    const auto fast = plan_static_templates(work.program, work.plan_addresses, work.plan_rows,
                                            work.plan_patches, work.regions, 0x53001, cyclic);
    ASSERT_TRUE(fast) << fast.error();
    // The workload exercises offsets, shared words, kernels and conditions.
    const auto& plan = fast->plans.at(0);
    EXPECT_FALSE(plan.shared.empty());
    EXPECT_GT(plan.records.at(0).size(), 10U);
    // The three flags record whether any compute step names a kernel, carries a condition or takes
    // an operand as an offset from a record slot. All three must appear for the comparison to
    // cover those paths.
    bool kernel = false;
    bool condition = false;
    bool offset = false;
    for (const auto& step : plan.steps) {
      const auto* compute = std::get_if<StaticTemplateStep::Compute>(&step.value);
      if (compute == nullptr) continue;
      kernel = kernel || compute->kernel.has_value();
      condition = condition || compute->condition.has_value();
      for (const auto& operand : compute->operands) {
        offset = offset || std::holds_alternative<TemplateValue::RecordOffset>(operand.value);
      }
    }
    EXPECT_TRUE(kernel && condition && offset);
    EXPECT_EQ(fast, quarn_reference::plan_static_templates(work.program, work.plan_addresses,
                                                           work.plan_rows, work.plan_patches,
                                                           work.regions, 0x53001, cyclic));
  }
}

}  // namespace
}  // namespace quarn_runtime::static_codegen
