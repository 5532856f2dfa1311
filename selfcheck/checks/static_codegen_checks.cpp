// Checks of the `static_codegen` section: record interning, compute steps, patches, template
// planning and exchange/compute runs.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "checks.hpp"
#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "quarn/runtime/static_codegen/template_compute.hpp"
#include "quarn/runtime/static_codegen/template_patches.hpp"
#include "quarn/runtime/static_codegen/template_planning.hpp"
#include "quarn/runtime/static_codegen/template_records.hpp"
#include "quarn_testing/static_codegen_fixtures.hpp"

namespace quarn_selfcheck::static_codegen::tests {

using quarn::PhaseRange;
using quarn::StepRange;
using quarn_compiler::LoweredComputeCommand;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::TensorId;
using namespace quarn_runtime::static_codegen;
using namespace quarn_testing::static_codegen;

namespace {

using Word = StaticTemplateRecordWord;

// Consecutive values starting at `first`, one per instance: sequence(1, 27) gives 1, 2, ..., 27,
// and sequence(0x20001, 27) gives 0x20001 through 0x2001B.
std::vector<std::uint32_t> sequence(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> values(count);
  for (std::uint32_t i = 0; i < count; ++i) values[i] = first + i;
  return values;
}

// Every entry of `patch` turns `previous` into `next`: a delta between two numbers, or the new
// word, and only for a slot that changes.
void expect_patch_turns(const StaticTemplatePatch& patch, const std::vector<Word>& previous,
                        const std::vector<Word>& next) {
  // Each entry is checked against the word at its slot in both rows. The slot must exist in both
  // rows and the two words must differ, so a patch that rewrites an unchanged slot fails. The
  // delta is added in 64-bit signed arithmetic, so a negative delta is compared exactly: old 10
  // with delta -4 must give 6.
  for (const auto& entry : patch) {
    QUARN_ASSERT(entry.slot < previous.size() && entry.slot < next.size());
    const Word& old_word = previous[entry.slot];
    const Word& new_word = next[entry.slot];
    QUARN_ASSERT(old_word != new_word);
    if (const auto* delta = std::get_if<StaticTemplatePatchValue::Delta>(&entry.value.value)) {
      const auto* old_number = std::get_if<Word::Value>(&old_word.value);
      const auto* new_number = std::get_if<Word::Value>(&new_word.value);
      // A delta only makes sense between two numeric words; for any other kind of word the check
      // stops instead of comparing.
      if (old_number == nullptr || new_number == nullptr) stop("invalid template patch encoding");
      expect_eq(std::int64_t{old_number->value} + delta->delta, std::int64_t{new_number->value});
    } else {
      expect_eq(std::get<StaticTemplatePatchValue::Word>(entry.value.value).word, new_word);
    }
  }
}

// Builds the program with tile7_program from the given steps and plans its exchange/compute runs.
// A planner error fails the check with the planner's own message.
ExchangeComputeRuns runs_of(std::vector<LoweredTileStep> steps,
                            const std::vector<std::uint32_t>& plan_addresses, std::uint32_t cursor,
                            bool enabled) {
  return unwrap(
      plan_exchange_compute_runs(tile7_program(std::move(steps)), plan_addresses, cursor, enabled));
}

}  // namespace

// The compute steps call 0x54000 and then 0x58000, and the later ones pass an argument of 64. The
// check expects no runs and the cursor returned unchanged at 0x53000, so no table space is
// reserved.
QUARN_SELFCHECK_DEFINE(leaves_irregular_or_argument_taking_calls_unrolled) {
  const auto result = runs_of(
      {
          exchange_step(0, true),
          compute_step(1, 0x54000, {}),
          exchange_step(2, true),
          compute_step(3, 0x58000, {}),
          exchange_step(4, true),
          compute_step(5, 0x58000, {64}),
          exchange_step(6, true),
          compute_step(7, 0x58000, {64}),
      },
      {0x52000, 0x52020, 0x52040, 0x52060}, 0x53000, true);
  QUARN_ASSERT(result.runs.empty());
  expect_eq(result.end_cursor, std::uint32_t{0x53000});
}

// Three exchange/compute pairs call the same address with no arguments. They are expected to form
// one run of three iterations from step 0, with one table entry per exchange, even though the
// middle exchange is inactive.
QUARN_SELFCHECK_DEFINE(plans_fixed_compute_abi_run_with_per_exchange_table) {
  const std::vector<std::uint32_t> plan_addresses{0x52000, 0x52020, 0x52040};
  const auto result = runs_of(
      {
          exchange_step(0, true),
          compute_step(1, 0x54000, {}),
          exchange_step(2, false),
          compute_step(3, 0x54000, {}),
          exchange_step(4, true),
          compute_step(5, 0x54000, {}),
      },
      plan_addresses, 0x53002, true);
  expect_eq(result.runs.size(), std::size_t{1});
  const ExchangeComputeRun& run = result.runs[0];
  expect_eq(run.start_step, std::uint64_t{0});
  expect_eq(run.iterations, std::uint64_t{3});
  // The table starts on a 4-byte boundary. The cursor 0x53002 is expected to move up to 0x53004,
  // and the three entries of 4 bytes each then end at 0x53004 + 12 = 0x53010.
  expect_eq(run.table_address % 4, std::uint32_t{0});
  expect_eq(run.table_entries.size(), std::size_t{3});
  const bool actives[] = {true, false, true};
  for (std::size_t k = 0; k < run.table_entries.size(); ++k) {
    // Each entry is the exchange's plan address with bit 0 set when that exchange is active:
    // 0x52000 becomes 0x52001, 0x52020 stays 0x52020, and 0x52040 becomes 0x52041.
    expect_eq(run.table_entries[k] & ~1U, plan_addresses[k]);
    expect_eq((run.table_entries[k] & 1U) == 1U, actives[k]);
  }
  expect_eq(result.end_cursor - run.table_address, std::uint32_t{4 * 3});
  expect_eq(run.table_address, std::uint32_t{0x53004});
}

// With compaction disabled, the planner reports no runs and leaves the cursor at 0x53000. With it
// enabled, the same two pairs become one run whose two active entries, 0x52001 and 0x52021, fill
// 0x53000 up to 0x53008.
QUARN_SELFCHECK_DEFINE(profiling_can_disable_compaction_without_changing_plan_extent) {
  const std::vector<LoweredTileStep> steps{
      exchange_step(0, true),
      compute_step(1, 0x54000, {}),
      exchange_step(2, true),
      compute_step(3, 0x54000, {}),
  };
  const std::vector<std::uint32_t> plan_addresses{0x52000, 0x52020};
  const auto disabled = runs_of(steps, plan_addresses, 0x53000, false);
  QUARN_ASSERT(disabled.runs.empty());
  expect_eq(disabled.end_cursor, std::uint32_t{0x53000});

  const auto enabled = runs_of(steps, plan_addresses, 0x53000, true);
  expect_eq(enabled, ExchangeComputeRuns{
                         .runs = {{.start_step = 0,
                                   .iterations = 2,
                                   .table_address = 0x53000,
                                   .table_entries = {0x52001, 0x52021}}},
                         .end_cursor = 0x53008,
                     });
}

// The second column differs from the first by 0x20000 in every instance. With two instances it
// still gets its own record, record(1); with 27 instances it is expected as slot 0 plus offset
// 0x20000 rather than as a second record.
QUARN_SELFCHECK_DEFINE(template_affine_reuse_requires_net_sram_savings) {
  TemplateRecords two(2);
  expect_eq(unwrap(two.values({1, 2})), record(0));
  expect_eq(unwrap(two.values({0x20001, 0x20002})), record(1));

  TemplateRecords many(27);
  expect_eq(unwrap(many.values(sequence(1, 27))), record(0));
  expect_eq(unwrap(many.values(sequence(0x20001, 27))),
            TemplateValue{TemplateValue::RecordOffset{.slot = 0, .offset = 0x20000}});
}

// An extra input tensor at 0x58000 is appended, and the second instance differs from the first
// only by an output address 0x1000 higher.
QUARN_SELFCHECK_DEFINE(template_compute_accepts_three_inputs_with_three_arguments) {
  LoweredComputeCommand first =
      std::get<LoweredTileStep::Compute>(compute_step(3, 0x54000, {8, 64, 0x400}).value).command;
  first.inputs.push_back(TensorId{4});
  first.input_addresses.push_back(0x58000);
  LoweredComputeCommand second = first;
  second.output_address += 0x1000;

  const std::vector<TemplateInstanceCommands> commands{{std::cref(first)}, {std::cref(second)}};
  TemplateRecords records(2);
  // One operand is expected as record(0). The rest are constants equal in both instances, among
  // them 0x58000 and the arguments 8, 64 and 0x400.
  const auto step = unwrap(plan_template_compute_step(commands, 0, records, "test", 3));
  const auto constant = [](std::uint32_t value) {
    return TemplateValue{TemplateValue::Constant{value}};
  };
  expect_eq(step, StaticTemplateStep{StaticTemplateStep::Compute{
                      .operation = "gemm_f16_accumulate",
                      .operands = {record(0), constant(0x50000), constant(0x54000),
                                   constant(0x58000), constant(8), constant(64), constant(0x400)},
                      .kernel = std::nullopt,
                      .condition = std::nullopt,
                  }});
}

// There is a delta entry at slot 0x83 and a whole-word entry at 0x86. The expected span, 64 to 96,
// is narrower than the slot range 64 to 256, and the storage is expected to take 5 words.
QUARN_SELFCHECK_DEFINE(template_patch_span_omits_empty_segment_groups) {
  const StaticTemplatePatch patch{
      {.slot = 0x83, .value = {StaticTemplatePatchValue::Delta{4}}},
      {.slot = 0x86, .value = {StaticTemplatePatchValue::Word{Word{Word::Value{9}}}}},
  };
  const SlotRange slots{64, 256};
  expect_eq(template_patch_group_span(slots, patch), std::optional<SlotRange>(SlotRange{64, 96}));
  expect_eq(template_patch_storage_words_range(slots, patch), std::uint64_t{5});
}

QUARN_SELFCHECK_DEFINE(template_records_intern_repeated_instance_columns) {
  // Three instances, so every column passed to values holds one value per instance.
  TemplateRecords records(3);
  const auto first = unwrap(records.values({10, 20, 30}));
  expect_eq(first, record(0));
  // Asking again for an identical column returns the same record instead of adding a row.
  expect_eq(unwrap(records.values({10, 20, 30})), first);
  // {11, 21, 31} is {10, 20, 30} plus 1 in every instance. It is expected as slot 0 with offset 1
  // and adds no word to the rows.
  expect_eq(unwrap(records.values({11, 21, 31})),
            TemplateValue{TemplateValue::RecordOffset{.slot = 0, .offset = 1}});
  // A column with the same value in every instance is expected among the shared words, as
  // Shared{0}, and not in the per-instance rows.
  expect_eq(unwrap(records.values({0x3F800000, 0x3F800000, 0x3F800000})),
            TemplateValue{TemplateValue::Shared{0}});
  // Only the first column was stored: one row per instance, each with a single word.
  expect_eq(records.rows(), std::vector<std::vector<Word>>{
                                {Word{Word::Value{10}}},
                                {Word{Word::Value{20}}},
                                {Word{Word::Value{30}}},
                            });
  expect_eq(records.shared(), std::vector<Word>{Word{Word::Value{0x3F800000}}});
}

// The fixture's program is expected to yield one template, encoder_layer, with two instances
// covering step ranges {0, 3} and {3, 5}. It has three template steps: an exchange, an
// unconditional compute with a kernel, and a conditional compute.
QUARN_SELFCHECK_DEFINE(templates_align_rotated_tile_work_by_global_phase) {
  const RotatedWorkInputs in;
  const auto result = unwrap(plan_static_templates(in.program, in.plan_addresses, in.plan_rows,
                                                   in.plan_patches, in.regions, in.cursor, true));
  expect_eq(result.plans.size(), std::size_t{1});
  const StaticTemplatePlan& plan = result.plans[0];
  expect_eq(plan.name, std::string("encoder_layer"));
  expect_eq(plan.instance_steps, std::vector<StepRange>{{0, 3}, {3, 5}});
  expect_eq(plan.steps.size(), std::size_t{3});

  const auto* exchange = std::get_if<StaticTemplateStep::Exchange>(&plan.steps[0].value);
  if (exchange == nullptr) stop("expected an exchange template step");
  expect_eq(exchange->sender_word_offset, std::optional<std::uint16_t>(1));
  // The exchange's sender is expected as a word offset with an instruction, not as a fixed
  // address. Its plan address and active flag vary per instance as records.
  QUARN_ASSERT(!exchange->sender_address);
  QUARN_ASSERT(exchange->sender_instruction);
  expect_eq(exchange->plan_words.size(), std::size_t{1});
  QUARN_ASSERT(std::holds_alternative<TemplateValue::Record>(exchange->plan_address.value));
  QUARN_ASSERT(std::holds_alternative<TemplateValue::Record>(exchange->active.value));

  const auto* selected = std::get_if<StaticTemplateStep::Compute>(&plan.steps[1].value);
  if (selected == nullptr) stop("expected a compute template step");
  QUARN_ASSERT(selected->kernel && !selected->condition);
  const auto* conditional = std::get_if<StaticTemplateStep::Compute>(&plan.steps[2].value);
  if (conditional == nullptr) stop("expected a compute template step");
  QUARN_ASSERT(conditional->condition);

  // There is one record row per instance, and both rows have the same length so that a patch can
  // turn one into the other.
  expect_eq(plan.records.size(), std::size_t{2});
  expect_eq(plan.records[0].size(), plan.records[1].size());
  QUARN_ASSERT(result.end_cursor > plan.record_secondary_addresses[0]);
  expect_eq(plan.patch_addresses.size(), std::size_t{3});
  expect_eq(plan.patches.size(), std::size_t{3});
  // There are three patches for two record rows: the first is empty, the second turns row 0 into
  // row 1, and the third turns row 1 back into row 0.
  QUARN_ASSERT(plan.patches[0].empty());
  expect_patch_turns(plan.patches[1], plan.records[0], plan.records[1]);
  expect_patch_turns(plan.patches[2], plan.records[1], plan.records[0]);
}

}  // namespace quarn_selfcheck::static_codegen::tests
