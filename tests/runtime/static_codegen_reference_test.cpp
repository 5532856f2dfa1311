/*
 * Checks that the fast planners for static templates and for exchange-compute runs return the same
 * Result as their quarn_reference counterparts on generated workloads. The template check runs
 * both cyclic modes. It first asserts that the plan uses shared words, long records, kernels,
 * conditions and record offsets, so agreement covers those paths.
 */
#include <gtest/gtest.h>

#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "quarn/runtime/static_codegen/template_planning.hpp"
#include "reference/exchange_compute_runs_reference.hpp"
#include "reference/static_codegen_workload.hpp"
#include "reference/static_templates_reference.hpp"

namespace quarn_runtime::static_codegen {
namespace {

TEST(StaticTemplatesReference, AgreesOnASmallEncoder) {
  for (const bool cyclic : {false, true}) {
    SCOPED_TRACE(cyclic);
    const auto work = quarn_reference::encoder_template_workload(6, 3, 4, 20);
    const auto fast = plan_static_templates(work.program, work.plan_addresses, work.plan_rows,
                                            work.plan_patches, work.regions, 0x53001, cyclic);
    ASSERT_TRUE(fast) << fast.error();
    // The workload exercises offsets, shared words, kernels and conditions.
    const auto& plan = fast->plans.at(0);
    EXPECT_FALSE(plan.shared.empty());
    EXPECT_GT(plan.records.at(0).size(), 10U);
    // Each flag turns true once any compute step shows that feature.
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

TEST(ExchangeComputeRunsReference, AgreesOnAMixedProgram) {
  const auto work = quarn_reference::exchange_compute_workload(3000);
  const auto fast = plan_exchange_compute_runs(work.program, work.plan_addresses, 0x53002, true);
  ASSERT_TRUE(fast) << fast.error();
  // Requiring more than 50 runs keeps the comparison from passing on a near-empty plan.
  EXPECT_GT(fast->runs.size(), 50U);
  EXPECT_EQ(fast, quarn_reference::plan_exchange_compute_runs(work.program, work.plan_addresses,
                                                              0x53002, true));
}

}  // namespace
}  // namespace quarn_runtime::static_codegen
