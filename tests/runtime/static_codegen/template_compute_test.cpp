/*
 * Tests plan_template_compute_step, which merges the call at one index from every template
 * instance into one StaticTemplateStep::Compute. A value all instances agree on becomes a
 * constant. One that differs becomes record(k), a column of TemplateRecords that holds one row per
 * instance and reuses identical columns. An instance lacking the call gets a condition column of
 * 0/1 flags and copies another instance's operands. Calls must share an ABI: at least one input
 * address, at most seven input addresses and arguments together, and equal counts across
 * instances.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "quarn/runtime/static_codegen/template_compute.hpp"
#include "quarn_testing/static_codegen_fixtures.hpp"

namespace quarn_runtime::static_codegen {
namespace {

using quarn_compiler::LoweredComputeCommand;
using quarn_compiler::LoweredTileStep;
using quarn_testing::static_codegen::compute_step;
using quarn_testing::static_codegen::constant;
using quarn_testing::static_codegen::number;
using quarn_testing::static_codegen::record;
using quarn_testing::static_codegen::symbol;
using Word = StaticTemplateRecordWord;

// This takes the command out of a fixture compute step at phase 1, which has two input addresses.
// Errors name the template and phase passed to the planner, with the call index.
LoweredComputeCommand command(std::uint32_t input_address, std::vector<std::uint32_t> arguments,
                              std::string operation = "gemm_f16_accumulate") {
  return std::get<LoweredTileStep::Compute>(
             compute_step(1, input_address, std::move(arguments), std::move(operation)).value)
      .command;
}

TEST(TemplateComputeStep, RejectsCallsOutsideTheTemplateAbi) {
  // Four input addresses and four arguments make eight values. The seven-value variant below is
  // accepted and yields eight operands.
  LoweredComputeCommand eight = command(0x54000, {1, 2, 3, 4});
  eight.input_addresses.insert(eight.input_addresses.end(), {0x58000, 0x5C000});
  LoweredComputeCommand seven = eight;
  seven.arguments.pop_back();
  LoweredComputeCommand no_input = command(0x54000, {});
  no_input.input_addresses.clear();
  const LoweredComputeCommand two_inputs = command(0x54000, {});
  LoweredComputeCommand three_inputs = two_inputs;
  three_inputs.input_addresses.push_back(0x60000);
  const LoweredComputeCommand one_argument = command(0x54000, {9});

  const struct {
    const char* name;
    std::vector<TemplateInstanceCommands> commands;
    const char* message;
  } cases[] = {
      {"eight value registers",
       {{std::cref(eight)}, {std::cref(eight)}},
       "template test has unsupported compute ABI in phase 3 call 0"},
      {"no input address",
       {{std::cref(no_input)}, {}},
       "template test has unsupported compute ABI in phase 3 call 0"},
      {"input count changes",
       {{std::cref(two_inputs)}, {std::cref(three_inputs)}},
       "template test changes compute ABI in phase 3 call 0"},
      {"argument count changes",
       {{}, {std::cref(two_inputs)}, {std::cref(one_argument)}},
       "template test changes compute ABI in phase 3 call 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemplateRecords records(c.commands.size());
    const auto step = plan_template_compute_step(c.commands, 0, records, "test", 3);
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().message(), c.message);
  }

  const std::vector<TemplateInstanceCommands> commands{{std::cref(seven)}, {std::cref(seven)}};
  TemplateRecords records(2);
  const auto step = plan_template_compute_step(commands, 0, records, "test", 3);
  ASSERT_TRUE(step);
  EXPECT_EQ(std::get<StaticTemplateStep::Compute>(step->value).operands.size(), 8U);
}

// Instances make calls {gemm}, {add} and {add, gemm}. Call 0 differs in kernel and input per
// instance, and the operation reported is gemm_f16_accumulate.
TEST(TemplateComputeStep, SelectsKernelsAndConditionsPerInstance) {
  const LoweredComputeCommand gemm = command(0x54000, {});
  const LoweredComputeCommand add = command(0x58000, {}, "add_f16");
  const std::vector<TemplateInstanceCommands> commands{
      {std::cref(gemm)}, {std::cref(add)}, {std::cref(add), std::cref(gemm)}};
  TemplateRecords records(3);
  // Call 0: made by every instance with different kernels.
  EXPECT_EQ(plan_template_compute_step(commands, 0, records, "layer", 1),
            (StaticTemplateStep{StaticTemplateStep::Compute{
                .operation = "gemm_f16_accumulate",
                .operands = {constant(0x80000), constant(0x50000), record(1)},
                .kernel = record(0),
                .condition = std::nullopt,
            }}));
  // Call 1: made only by the last instance; the others take its operands.
  EXPECT_EQ(plan_template_compute_step(commands, 1, records, "layer", 1),
            (StaticTemplateStep{StaticTemplateStep::Compute{
                .operation = "gemm_f16_accumulate",
                .operands = {constant(0x80000), constant(0x50000), constant(0x54000)},
                .kernel = std::nullopt,
                .condition = record(2),
            }}));
  // Rows are instances and columns are records: kernel column 0, input column 1, condition column
  // 2. Only the third instance has a 1 in column 2.
  EXPECT_EQ(records.rows(),
            (std::vector<std::vector<Word>>{
                {symbol("quarn_stack_gemm_f16_accumulate"), number(0x54000), number(0)},
                {symbol("quarn_stack_add_f16"), number(0x58000), number(0)},
                {symbol("quarn_stack_add_f16"), number(0x58000), number(1)},
            }));
}

TEST(TemplateComputeStep, MissingCallGetsConditionAndInternsConditionFirst) {
  const LoweredComputeCommand gemm = command(0x54000, {});
  const LoweredComputeCommand add = command(0x100000, {}, "add_f16");
  const std::vector<TemplateInstanceCommands> commands{{std::cref(gemm)}, {std::cref(add)}, {}};
  TemplateRecords records(3);
  // Pre-interning {1, 1, 0} makes the third instance's missing-call condition reuse column 0.
  // Kernel and input then take columns 1 and 2.
  EXPECT_EQ(records.values({1, 1, 0}), record(0));
  const auto step = plan_template_compute_step(commands, 0, records, "layer", 0);
  ASSERT_TRUE(step);
  const auto& compute = std::get<StaticTemplateStep::Compute>(step->value);
  EXPECT_EQ(compute.condition, record(0));
  EXPECT_EQ(compute.kernel, record(1));
  EXPECT_EQ(compute.operands[2], record(2));
  // The missing instance writes 0 for its kernel and copies the first instance's input, 0x54000.
  EXPECT_EQ(records.rows()[2], (std::vector<Word>{number(0), number(0), number(0x54000)}));

  const std::vector<TemplateInstanceCommands> missing_second{{std::cref(add)}, {}, {}};
  const auto uniform = plan_template_compute_step(missing_second, 0, records, "layer", 0);
  ASSERT_TRUE(uniform);
  // With only the first instance calling, the third operand is expected as Shared{0} rather than a
  // constant.
  EXPECT_EQ(std::get<StaticTemplateStep::Compute>(uniform->value).operands,
            (std::vector<TemplateValue>{constant(0x80000), constant(0x50000),
                                        TemplateValue{TemplateValue::Shared{0}}}));
}

TEST(TemplateComputeStep, RequiresACallAtTheIndexAndOneListPerInstance) {
  const LoweredComputeCommand gemm = command(0x54000, {});
  const std::vector<TemplateInstanceCommands> commands{{std::cref(gemm)}, {}};
  TemplateRecords records(2);
  // No instance has a call at index 1, so the planner throws instead of returning an error.
  EXPECT_THROW((void)plan_template_compute_step(commands, 1, records, "layer", 0),
               std::invalid_argument);
  TemplateRecords three(3);
  // A records table sized for three instances against two command lists also throws.
  EXPECT_THROW((void)plan_template_compute_step(commands, 0, three, "layer", 0),
               std::invalid_argument);
}

}  // namespace
}  // namespace quarn_runtime::static_codegen
