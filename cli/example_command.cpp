// example: writes the full-chip example on which every other subcommand runs.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "command.hpp"
#include "files.hpp"
#include "quarn/io/npy.hpp"
#include "quarn/io/raw_buffer.hpp"
#include "quarn/workloads/example.hpp"

namespace quarn_cli {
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
  // The first sampled tile's planning inputs, as the template planner's request file holds them.
  const quarn_workloads::TemplateInputs& templates = example.template_inputs.front();
  const quarn_io::TemplateRequest template_request{.tile = templates.tile,
                                                   .plan_addresses = templates.plan_addresses,
                                                   .plan_rows = templates.plan_rows,
                                                   .plan_patches = templates.plan_patches,
                                                   .regions = templates.regions,
                                                   .cursor = templates.cursor,
                                                   .cyclic = templates.cyclic};
  const auto& dir = options.directory;
  using Writer = std::function<quarn_io::Result<void>(const std::filesystem::path&)>;
  const std::vector<std::pair<std::string, Writer>> files = {
      {"graph.json",
       [&](const auto& path) { return quarn_io::write_executable_graph(path, example.graph); }},
      {"programs.json",
       [&](const auto& path) { return quarn_io::write_lowered_programs(path, example.programs); }},
      {"reservations.json",
       [&](const auto& path) { return quarn_io::write_reservations(path, example.reservations); }},
      {"regions.json",
       [&](const auto& path) {
         return quarn_io::write_semantic_regions(path, example.semantic_regions);
       }},
      {"profile-layout.json",
       [&](const auto& path) {
         return quarn_io::write_profile_layout(path, example.profile_layout);
       }},
      {"result.bin",
       [&](const auto& path) { return quarn_io::write_raw_buffer(path, example.result_buffer); }},
      {"template-request.json",
       [&](const auto& path) { return quarn_io::write_template_request(path, template_request); }},
      {"runs-request.json",
       [&](const auto& path) {
         return quarn_io::write_exchange_compute_runs_request(
             path, {.tile = templates.tile,
                    .plan_addresses = templates.plan_addresses,
                    .cursor = templates.cursor,
                    .enabled = true});
       }},
      {"weights.npy",
       [&](const auto& path) {
         return quarn_io::write_npy<float>(path, example.weights_shape, example.weights);
       }},
  };
  std::vector<std::string> written;
  for (const auto& [name, write] : files) {
    progress.stage("writing " + name);
    if (auto done = write(dir / name); !done) return file_error(done.error());
    written.push_back(name);
  }
  progress.done();
  fmt::print("wrote an encoder of {} layers on {} tiles to {}: {}\n", options.example.layers,
             grouped(options.example.tiles), dir.string(), fmt::join(written, ", "));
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
      ->check(CLI::Range(1, 1472))
      ->capture_default_str();
  command->add_option("--layers", options->example.layers, "Encoder layers")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  command->callback(
      [context, options] { context.status = write_example(*options, context.global); });
}

}  // namespace quarn_cli
