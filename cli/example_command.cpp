// example: writes the full-chip example on which every other subcommand runs.

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "command.hpp"
#include "example_files.hpp"
#include "files.hpp"
#include "output_files.hpp"
#include "quarn/device.hpp"
#include "quarn/io/npy.hpp"
#include "quarn/workloads/example.hpp"

namespace quarn_cli {

std::vector<ExampleFile> example_files(const quarn_workloads::Example& example) {
  // The first sampled tile's planning inputs, as the template planner's request file holds them.
  const quarn_workloads::TemplateInputs& templates = example.template_inputs.front();
  quarn_io::TemplateRequest template_request{.tile = templates.tile,
                                             .plan_addresses = templates.plan_addresses,
                                             .plan_rows = templates.plan_rows,
                                             .plan_patches = templates.plan_patches,
                                             .regions = templates.regions,
                                             .cursor = templates.cursor,
                                             .cyclic = templates.cyclic};
  quarn_io::ExchangeComputeRunsRequest runs_request{.tile = templates.tile,
                                                    .plan_addresses = templates.plan_addresses,
                                                    .cursor = templates.cursor,
                                                    .enabled = true};
  return {
      {"graph.json",
       [&example](std::ostream& out) { quarn_io::write_executable_graph(out, example.graph); }},
      {"programs.json",
       [&example](std::ostream& out) { quarn_io::write_lowered_programs(out, example.programs); }},
      {"reservations.json",
       [&example](std::ostream& out) { quarn_io::write_reservations(out, example.reservations); }},
      {"regions.json",
       [&example](std::ostream& out) {
         quarn_io::write_semantic_regions(out, example.semantic_regions);
       }},
      {"profile-layout.json",
       [&example](std::ostream& out) {
         quarn_io::write_profile_layout(out, example.profile_layout);
       }},
      {"result.bin",
       [&example](std::ostream& out) {
         out.write(reinterpret_cast<const char*>(example.result_buffer.data()),
                   static_cast<std::streamsize>(example.result_buffer.size()));
       }},
      {"template-request.json",
       [request = std::move(template_request)](std::ostream& out) {
         quarn_io::write_template_request(out, request);
       }},
      {"runs-request.json",
       [request = std::move(runs_request)](std::ostream& out) {
         quarn_io::write_exchange_compute_runs_request(out, request);
       }},
      {"weights.npy",
       [&example](std::ostream& out) {
         quarn_io::write_npy<float>(out, example.weights_shape, example.weights);
       }},
  };
}

namespace {

struct ExampleCommandOptions {
  std::filesystem::path directory;
  quarn_workloads::ExampleOptions example;
};

int write_example(const ExampleCommandOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  std::error_code error;
  std::filesystem::create_directories(options.directory, error);
  if (error) {
    return report(EXIT_INPUT, fmt::format("{}: cannot create directory: {}",
                                          options.directory.string(), error.message()));
  }
  progress.stage("building the example");
  const quarn_workloads::Example example = quarn_workloads::make_example(options.example);
  const std::vector<ExampleFile> files = example_files(example);
  const auto& dir = options.directory;
  // Every file of the example is replaced together, or none is.
  std::vector<std::filesystem::path> paths;
  std::vector<FileArgument> outputs;
  for (const auto& file : files) paths.push_back(dir / file.name);
  for (const auto& path : paths) outputs.push_back({.name = "directory", .path = path});
  OutputFiles written;
  if (int status = written.open({}, outputs); status != EXIT_DONE) return status;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    written.add(paths[i], "writing " + files[i].name, files[i].write);
    names.push_back(files[i].name);
  }
  if (int status = written.commit(progress); status != EXIT_DONE) return status;
  progress.done();
  fmt::print("wrote an encoder of {} layers on {} tiles to {}: {}\n", options.example.layers,
             grouped(options.example.tiles), dir.string(), fmt::join(names, ", "));
  return EXIT_DONE;
}

}  // namespace

void add_example(Context context) {
  auto options = std::make_shared<ExampleCommandOptions>();
  auto* command = context.app.add_subcommand(
      "example", "Write a complete full-chip example on which every subcommand runs");
  command->add_option("directory", options->directory, "Directory to write (created if missing)")
      ->required();
  command->add_option("--tiles", options->example.tiles, "Tiles of the vx40 device to use")
      ->transform(unsigned_number(1, quarn::device::VX40_TILE_COUNT))
      ->capture_default_str();
  command->add_option("--layers", options->example.layers, "Encoder layers")
      ->transform(unsigned_number(1, EXAMPLE_MAX_LAYERS))
      ->capture_default_str();
  command->callback(
      [context, options] { context.status = write_example(*options, context.global); });
}

}  // namespace quarn_cli
