/*
 * Looks up the lowered program for a request's tile and passes it to one of the runtime's static
 * planners, for templates or for exchange/compute runs, along with the request's planning inputs.
 * Both entry points share program_of. A missing tile becomes an Input error naming the programs
 * input, and a planner's refusal becomes a Refused error naming the request input. A successful
 * plan is moved out unchanged.
 */
#include "quarn/ops/codegen.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "quarn/runtime/static_codegen/template_planning.hpp"

namespace quarn_ops {
namespace {

using Programs = std::vector<quarn_compiler::LoweredTileProgram>;

Result<const quarn_compiler::LoweredTileProgram*> program_of(const Programs& programs,
                                                             std::uint16_t tile,
                                                             const PlanOptions& options) {
  // Linear search that compares each program's tile member; if several programs share a tile, the
  // first in the vector wins.
  const auto found = std::ranges::find(programs, tile, &quarn_compiler::LoweredTileProgram::tile);
  if (found == programs.end()) {
    return std::unexpected(Error::at(ErrorKind::Input, options.programs_name, {},
                                     fmt::format("no program for tile {}", tile)));
  }
  // The result points into `programs`, which must stay alive and unmodified while the plan is
  // built.
  return &*found;
}

}  // namespace

Result<quarn_runtime::static_codegen::StaticTemplatePlans> plan_templates(
    const quarn_io::TemplateRequest& request, const Programs& programs,
    const PlanOptions& options) {
  const auto program = program_of(programs, request.tile, options);
  if (!program) return std::unexpected(program.error());
  auto plans = quarn_runtime::static_codegen::plan_static_templates(
      **program, request.plan_addresses, request.plan_rows, request.plan_patches, request.regions,
      request.cursor, request.cyclic);
  if (!plans) return std::unexpected(Error::refused(options.request_name, plans.error()));
  return std::move(*plans);
}

Result<quarn_runtime::static_codegen::ExchangeComputeRuns> plan_runs(
    const quarn_io::ExchangeComputeRunsRequest& request, const Programs& programs,
    const PlanOptions& options) {
  const auto program = program_of(programs, request.tile, options);
  if (!program) return std::unexpected(program.error());
  auto runs = quarn_runtime::static_codegen::plan_exchange_compute_runs(
      **program, request.plan_addresses, request.cursor, request.enabled);
  if (!runs) return std::unexpected(Error::refused(options.request_name, runs.error()));
  return std::move(*runs);
}

}  // namespace quarn_ops
