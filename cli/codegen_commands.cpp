// plan-templates and plan-runs: the static code planners on one tile program and its plan inputs.

#include <fmt/format.h>

#include <algorithm>
#include <expected>
#include <memory>
#include <vector>

#include "command.hpp"
#include "files.hpp"
#include "output_files.hpp"
#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "quarn/runtime/static_codegen/template_planning.hpp"

namespace quarn_cli {
namespace {

struct PlanOptions {
  std::filesystem::path request;
  std::filesystem::path programs;
  std::filesystem::path output = "-";
};

// A request and the lowered program of the tile it names.
template <class Request>
struct PlanInputs {
  Request request;
  quarn_compiler::LoweredTileProgram program;
};

// Opens the output, reads the request with `read`, then the program of its tile; the exit status
// of the first usage or input error otherwise (an output that would replace an input, a file that
// cannot be read, or programs that hold none for the tile).
template <class Request, class Read>
std::expected<PlanInputs<Request>, int> read_plan_inputs(const PlanOptions& options,
                                                         OutputFiles& outputs, Progress& progress,
                                                         Read read) {
  const FileArgument inputs[] = {{"request", options.request}, {"programs", options.programs}};
  const FileArgument written[] = {{"-o", options.output}};
  if (int status = outputs.open(inputs, written); status != EXIT_DONE) {
    return std::unexpected(status);
  }
  progress.stage("reading " + options.request.string());
  quarn_io::Result<Request> request = read(options.request);
  if (!request) return std::unexpected(file_error(request.error()));
  progress.stage("reading " + options.programs.string());
  auto programs = quarn_io::read_lowered_programs(options.programs);
  if (!programs) return std::unexpected(file_error(programs.error()));
  const auto found =
      std::ranges::find(*programs, request->tile, &quarn_compiler::LoweredTileProgram::tile);
  if (found == programs->end()) {
    return std::unexpected(report(
        EXIT_INPUT,
        fmt::format("{}: no program for tile {}", options.programs.string(), request->tile)));
  }
  return PlanInputs<Request>{.request = std::move(*request), .program = std::move(*found)};
}

int plan_templates(const PlanOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const auto inputs = read_plan_inputs<quarn_io::TemplateRequest>(
      options, outputs, progress,
      [](const auto& file) { return quarn_io::read_template_request(file); });
  if (!inputs) return inputs.error();
  const auto& request = inputs->request;
  progress.stage("planning");
  const auto plans = quarn_runtime::static_codegen::plan_static_templates(
      inputs->program, request.plan_addresses, request.plan_rows, request.plan_patches,
      request.regions, request.cursor, request.cyclic);
  if (!plans) return refuse(options.request, plans.error().message());
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_template_plans(out, *plans); });
  if (int status = outputs.commit(progress); status != EXIT_DONE) return status;
  progress.done();
  if (!outputs.to_stdout()) {
    for (const auto& plan : plans->plans) {
      const std::size_t words = plan.records.empty() ? 0 : plan.records.front().size();
      fmt::print("template {}: {} instances, {} body steps, {} record words each\n", plan.name,
                 plan.records.size(), plan.steps.size(), words);
    }
    fmt::print("tile {}: template storage ends at 0x{:x}\n", request.tile, plans->end_cursor);
  }
  return EXIT_DONE;
}

int plan_runs(const PlanOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const auto inputs = read_plan_inputs<quarn_io::ExchangeComputeRunsRequest>(
      options, outputs, progress,
      [](const auto& file) { return quarn_io::read_exchange_compute_runs_request(file); });
  if (!inputs) return inputs.error();
  const auto& request = inputs->request;
  progress.stage("planning");
  const auto runs = quarn_runtime::static_codegen::plan_exchange_compute_runs(
      inputs->program, request.plan_addresses, request.cursor, request.enabled);
  if (!runs) return refuse(options.request, runs.error().message());
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_exchange_compute_runs(out, *runs); });
  if (int status = outputs.commit(progress); status != EXIT_DONE) return status;
  progress.done();
  if (!outputs.to_stdout()) {
    for (const auto& run : runs->runs) {
      fmt::print("run at step {}: {} iterations, table at 0x{:x}\n", run.start_step, run.iterations,
                 run.table_address);
    }
    fmt::print("tile {}: {} exchange-compute runs, tables end at 0x{:x}\n", request.tile,
               runs->runs.size(), runs->end_cursor);
  }
  return EXIT_DONE;
}

void add_plan_options(CLI::App& command, PlanOptions& options, std::string_view request_format,
                      std::string_view output_format) {
  command
      .add_option("request", options.request,
                  fmt::format("{} file: the tile and its plan inputs", request_format))
      ->required()
      ->check(existing_file());
  command.add_option("programs", options.programs, "quarn.lowered-programs file")
      ->required()
      ->check(existing_file());
  command.add_option("-o,--output", options.output,
                     fmt::format("{} file (- or default: stdout)", output_format));
}

}  // namespace

void add_plan_templates(Context context) {
  auto options = std::make_shared<PlanOptions>();
  auto* command = context.app.add_subcommand(
      "plan-templates", "Fold repeated phase ranges of a tile program into static code templates");
  add_plan_options(*command, *options, "quarn.template-request", "quarn.template-plans");
  command->callback(
      [context, options] { context.status = plan_templates(*options, context.global); });
}

void add_plan_runs(Context context) {
  auto options = std::make_shared<PlanOptions>();
  auto* command = context.app.add_subcommand(
      "plan-runs", "Find repeated exchange/compute pairs that run from a table of plan addresses");
  add_plan_options(*command, *options, "quarn.exchange-compute-runs-request",
                   "quarn.exchange-compute-runs");
  command->callback([context, options] { context.status = plan_runs(*options, context.global); });
}

}  // namespace quarn_cli
