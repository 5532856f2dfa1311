// plan-templates and plan-runs: the static code planners on tile programs and their plan inputs.

#include <fmt/format.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "command.hpp"
#include "files.hpp"
#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "quarn/runtime/static_codegen/template_planning.hpp"

namespace quarn_cli {
namespace {

struct PlanOptions {
  std::filesystem::path requests;
  std::filesystem::path programs;
  std::filesystem::path output;
};

// The program of each requested tile, by tile number; a request for a tile without a program is
// an input error.
template <class Requests>
int find_programs(const PlanOptions& options, const Requests& requests,
                  const std::vector<quarn_compiler::LoweredTileProgram>& programs,
                  std::vector<const quarn_compiler::LoweredTileProgram*>& found) {
  std::unordered_map<std::uint16_t, const quarn_compiler::LoweredTileProgram*> by_tile;
  for (const auto& program : programs) by_tile.emplace(program.tile, &program);
  for (const auto& request : requests) {
    const auto program = by_tile.find(request.tile);
    if (program == by_tile.end()) {
      return report(EXIT_INPUT, fmt::format("{}: no program for tile {}",
                                            options.programs.string(), request.tile));
    }
    found.push_back(program->second);
  }
  return EXIT_DONE;
}

int plan_templates(const PlanOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  progress.stage("reading " + options.requests.string());
  const auto requests = quarn_io::read_template_requests(options.requests);
  if (!requests) return file_error(requests.error());
  progress.stage("reading " + options.programs.string());
  const auto programs = quarn_io::read_lowered_programs(options.programs);
  if (!programs) return file_error(programs.error());
  std::vector<const quarn_compiler::LoweredTileProgram*> found;
  if (int status = find_programs(options, *requests, *programs, found); status != EXIT_DONE) {
    return status;
  }
  progress.stage("planning");
  quarn_io::TemplatePlansFile plans;
  std::uint64_t templates = 0;
  for (std::size_t i = 0; i < requests->size(); ++i) {
    const auto& request = (*requests)[i];
    auto planned = quarn_runtime::static_codegen::plan_static_templates(
        *found[i], request.plan_addresses, request.plan_rows, request.plan_patches,
        request.regions, request.cursor, request.cyclic);
    if (!planned) {
      return report(EXIT_PLANNING_FAILED,
                    fmt::format("tile {}: {}", request.tile, planned.error().message()));
    }
    templates += planned->plans.size();
    plans.tiles.push_back({.tile = request.tile, .plans = std::move(*planned)});
  }
  if (int status = write_output(options.output, [&](std::ostream& out) {
        quarn_io::write_template_plans(out, plans);
      });
      status != EXIT_DONE) {
    return status;
  }
  progress.done();
  if (!is_stdout(options.output)) {
    fmt::print("planned {} templates on {} tiles\n", grouped(templates),
               grouped(plans.tiles.size()));
  }
  return EXIT_DONE;
}

int plan_runs(const PlanOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  progress.stage("reading " + options.requests.string());
  const auto requests = quarn_io::read_run_requests(options.requests);
  if (!requests) return file_error(requests.error());
  progress.stage("reading " + options.programs.string());
  const auto programs = quarn_io::read_lowered_programs(options.programs);
  if (!programs) return file_error(programs.error());
  std::vector<const quarn_compiler::LoweredTileProgram*> found;
  if (int status = find_programs(options, *requests, *programs, found); status != EXIT_DONE) {
    return status;
  }
  progress.stage("planning");
  quarn_io::ExchangeComputeRunsFile runs;
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < requests->size(); ++i) {
    const auto& request = (*requests)[i];
    auto planned = quarn_runtime::static_codegen::plan_exchange_compute_runs(
        *found[i], request.plan_addresses, request.cursor, request.enabled);
    if (!planned) {
      return report(EXIT_PLANNING_FAILED,
                    fmt::format("tile {}: {}", request.tile, planned.error().message()));
    }
    count += planned->runs.size();
    runs.tiles.push_back({.tile = request.tile, .runs = std::move(*planned)});
  }
  if (int status = write_output(options.output, [&](std::ostream& out) {
        quarn_io::write_exchange_compute_runs(out, runs);
      });
      status != EXIT_DONE) {
    return status;
  }
  progress.done();
  if (!is_stdout(options.output)) {
    fmt::print("found {} exchange-compute runs on {} tiles\n", grouped(count),
               grouped(runs.tiles.size()));
  }
  return EXIT_DONE;
}

void add_plan_options(CLI::App& command, PlanOptions& options, std::string_view request_format,
                      std::string_view output_format) {
  command
      .add_option("requests", options.requests,
                  fmt::format("{} file: per tile, the plan inputs", request_format))
      ->required()
      ->check(CLI::ExistingFile);
  command.add_option("programs", options.programs, "quarn.lowered-programs file")
      ->required()
      ->check(CLI::ExistingFile);
  command.add_option("-o,--output", options.output,
                     fmt::format("{} file (default: stdout)", output_format));
}

}  // namespace

void add_plan_templates(Context context) {
  auto options = std::make_shared<PlanOptions>();
  auto* command = context.app.add_subcommand(
      "plan-templates", "Fold repeated phase ranges of tile programs into static code templates");
  add_plan_options(*command, *options, "quarn.template-requests", "quarn.template-plans");
  command->callback(
      [context, options] { context.status = plan_templates(*options, context.global); });
}

void add_plan_runs(Context context) {
  auto options = std::make_shared<PlanOptions>();
  auto* command = context.app.add_subcommand(
      "plan-runs", "Find repeated exchange/compute pairs that run from a table of plan addresses");
  add_plan_options(*command, *options, "quarn.run-requests", "quarn.exchange-compute-runs");
  command->callback([context, options] { context.status = plan_runs(*options, context.global); });
}

}  // namespace quarn_cli
