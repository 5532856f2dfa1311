// plan-templates and plan-runs: the static code planners on one tile program and its plan inputs.

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <vector>

#include "command.hpp"
#include "files.hpp"
#include "quarn/io/error.hpp"
#include "quarn/ops/codegen.hpp"
#include "quarn/ops/output_files.hpp"

namespace quarn_cli {
namespace {

using quarn_ops::FileArgument;
using quarn_ops::OutputFiles;

// output defaults to "-", which is stdout, and its option is not required.
struct PlanOptions {
  std::filesystem::path request;
  std::filesystem::path programs;
  std::filesystem::path output = "-";
};

// A request and the programs, once the output is open.
template <class Request>
struct PlanInputs {
  Request request;
  std::vector<quarn_compiler::LoweredTileProgram> programs;
};

// Opens the output, refusing one that would replace an input, then reads the request with `read`
// and the programs.
template <class Request, class Read>
quarn_ops::Result<PlanInputs<Request>> read_plan_inputs(const PlanOptions& options,
                                                        OutputFiles& outputs, Progress& progress,
                                                        Read read) {
  const FileArgument inputs[] = {{"request", options.request}, {"programs", options.programs}};
  const FileArgument written[] = {{"-o", options.output}};
  // The error is rewrapped with std::unexpected, so it travels in the PlanInputs result type
  // rather than open's own.
  if (auto opened = outputs.open(inputs, written); !opened) return std::unexpected(opened.error());
  progress.stage("reading " + options.request.string());
  // The request is read before the programs, so a bad request is reported without reading the
  // programs file.
  auto request = quarn_ops::input(read(options.request));
  if (!request) return std::unexpected(request.error());
  progress.stage("reading " + options.programs.string());
  auto programs = quarn_ops::input(quarn_io::read_lowered_programs(options.programs));
  if (!programs) return std::unexpected(programs.error());
  return PlanInputs<Request>{.request = std::move(*request), .programs = std::move(*programs)};
}

// Passes the input paths to the planners, so their errors can name the file they concern.
quarn_ops::PlanOptions names(const PlanOptions& options) {
  return {.request_name = options.request.string(), .programs_name = options.programs.string()};
}

// Reads the template request and programs, plans the templates, and writes the plans. Unless the
// output is stdout, it then prints one line per template and the end of template storage.
int plan_templates(const PlanOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const auto inputs = read_plan_inputs<quarn_io::TemplateRequest>(
      options, outputs, progress,
      [](const auto& file) { return quarn_io::read_template_request(file); });
  if (!inputs) return fail(inputs.error());
  const auto& request = inputs->request;
  progress.stage("planning");
  const auto plans = quarn_ops::plan_templates(request, inputs->programs, names(options));
  if (!plans) return fail(plans.error());
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_template_plans(out, *plans); });
  if (auto committed = outputs.commit(progress); !committed) return fail(committed.error());
  progress.done();
  if (!outputs.to_stdout()) {
    for (const auto& plan : plans->plans) {
      // The word count comes from the first record. It is zero when a template has no instances,
      // so an empty records list is never indexed.
      const std::size_t words = plan.records.empty() ? 0 : plan.records.front().size();
      fmt::print("template {}: {} instances, {} body steps, {} record words each\n",
                 quarn_io::printable_text(plan.name), plan.records.size(), plan.steps.size(),
                 words);
    }
    // end_cursor is printed in hexadecimal, like the addresses in the run lines.
    fmt::print("tile {}: template storage ends at 0x{:x}\n", request.tile, plans->end_cursor);
  }
  return EXIT_DONE;
}

// Follows the same flow as plan_templates with the exchange/compute runs request. It prints one
// line per run and the end of the run tables.
int plan_runs(const PlanOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const auto inputs = read_plan_inputs<quarn_io::ExchangeComputeRunsRequest>(
      options, outputs, progress,
      [](const auto& file) { return quarn_io::read_exchange_compute_runs_request(file); });
  if (!inputs) return fail(inputs.error());
  const auto& request = inputs->request;
  progress.stage("planning");
  const auto runs = quarn_ops::plan_runs(request, inputs->programs, names(options));
  if (!runs) return fail(runs.error());
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_exchange_compute_runs(out, *runs); });
  if (auto committed = outputs.commit(progress); !committed) return fail(committed.error());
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

// Both planning subcommands share these positionals and output. Only the file-format names in the
// help differ.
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
  // This is not required and has no check, because PlanOptions already defaults it to "-", which
  // is stdout.
  command.add_option("-o,--output", options.output,
                     fmt::format("{} file (- or default: stdout)", output_format));
}

}  // namespace

// The plan-templates subcommand keeps its options in a shared_ptr, held by the callback, because
// CLI11 writes into them by reference after this returns.
void add_plan_templates(Context context) {
  auto options = std::make_shared<PlanOptions>();
  auto* command = context.app.add_subcommand(
      "plan-templates", "Fold repeated phase ranges of a tile program into static code templates");
  add_plan_options(*command, *options, "quarn.template-request", "quarn.template-plans");
  command->callback(
      [context, options] { context.status = plan_templates(*options, context.global); });
}

// Registers plan-runs the same way as plan-templates, with its own request and output format
// names.
void add_plan_runs(Context context) {
  auto options = std::make_shared<PlanOptions>();
  auto* command = context.app.add_subcommand(
      "plan-runs", "Find repeated exchange/compute pairs that run from a table of plan addresses");
  add_plan_options(*command, *options, "quarn.exchange-compute-runs-request",
                   "quarn.exchange-compute-runs");
  command->callback([context, options] { context.status = plan_runs(*options, context.global); });
}

}  // namespace quarn_cli
