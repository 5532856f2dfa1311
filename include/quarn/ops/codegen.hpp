#pragma once

// plan-templates and plan-runs: the static code planners on one tile program and its plan inputs,
// as the command and the Python module run them.

#include <string>
#include <vector>

#include "quarn/compiler/lowered.hpp"
#include "quarn/io/exchange_compute_runs_file.hpp"
#include "quarn/io/template_plans_file.hpp"
#include "quarn/ops/error.hpp"

namespace quarn_ops {

struct PlanOptions {
  std::string request_name = "request";
  std::string programs_name = "programs";
};

// Input error "{programs}: no program for tile {t}" when the programs hold none for the request's
// tile; refused as "{request}: {planner's message}".
[[nodiscard]] Result<quarn_runtime::static_codegen::StaticTemplatePlans> plan_templates(
    const quarn_io::TemplateRequest& request,
    const std::vector<quarn_compiler::LoweredTileProgram>& programs, const PlanOptions& options);

[[nodiscard]] Result<quarn_runtime::static_codegen::ExchangeComputeRuns> plan_runs(
    const quarn_io::ExchangeComputeRunsRequest& request,
    const std::vector<quarn_compiler::LoweredTileProgram>& programs, const PlanOptions& options);

}  // namespace quarn_ops
