/*
 * Turns a generated workload example into named files and writes them all into one directory.
 * example_files pairs each file name with a writer that serialises one part of the example. It
 * derives the template-planner and runs requests from the first entry of template_inputs.
 * write_example creates the directory, builds the example, registers every file with OutputFiles
 * and commits them together, then returns the file names in order.
 */
#include "quarn/ops/example.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "quarn/io/exchange_compute_runs_file.hpp"
#include "quarn/io/executable_graph_file.hpp"
#include "quarn/io/lowered_programs_file.hpp"
#include "quarn/io/npy.hpp"
#include "quarn/io/profile_layout_file.hpp"
#include "quarn/io/reservations_file.hpp"
#include "quarn/io/semantic_regions_file.hpp"
#include "quarn/io/template_plans_file.hpp"
#include "quarn/ops/output_files.hpp"

namespace quarn_ops {

// Requires example.template_inputs to hold at least one entry, since front() is taken unchecked.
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
  // Both requests take the same tile, addresses and cursor, so they describe one tile; the runs
  // request is always enabled.
  quarn_io::ExchangeComputeRunsRequest runs_request{.tile = templates.tile,
                                                    .plan_addresses = templates.plan_addresses,
                                                    .cursor = templates.cursor,
                                                    .enabled = true};
  // Most writers capture `example` by reference, so the returned vector must not outlive it; only
  // the two request writers own their data, moved into their captures.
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
         // Raw bytes in buffer order, with no header or length.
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
         // Written as float elements, with weights_shape as the array shape.
         quarn_io::write_npy<float>(out, example.weights_shape, example.weights);
       }},
  };
}

Result<std::vector<std::string>> write_example(const std::filesystem::path& directory,
                                               const quarn_workloads::ExampleOptions& options,
                                               Progress& progress) {
  std::error_code error;
  // create_directories reports no error when the directory already exists, so an existing
  // directory is reused and its files of the same names are replaced on commit.
  std::filesystem::create_directories(directory, error);
  if (error) {
    return std::unexpected(Error::io(directory.string(), error.value(), "cannot create directory"));
  }
  progress.stage("building the example");
  const quarn_workloads::Example example = quarn_workloads::make_example(options);
  const std::vector<ExampleFile> files = example_files(example);
  std::vector<std::filesystem::path> paths;
  std::vector<FileArgument> outputs;
  // Paths are kept in their own vector so that add can name each output by the same path that open
  // registered.
  for (const auto& file : files) paths.push_back(directory / file.name);
  // Every output carries the argument name "directory", which is the name a refusal from open
  // would show.
  for (const auto& path : paths) outputs.push_back({.name = "directory", .path = path});
  OutputFiles written;
  // No inputs are passed, so open only checks the outputs against each other and creates their
  // temporaries.
  if (auto opened = written.open({}, outputs); !opened) return std::unexpected(opened.error());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    written.add(paths[i], "writing " + files[i].name, files[i].write);
    names.push_back(files[i].name);
  }
  // Destination files are replaced only if every writer succeeds; on an early return the
  // OutputFiles destructor discards the temporaries.
  if (auto committed = written.commit(progress); !committed) {
    return std::unexpected(committed.error());
  }
  return names;
}

}  // namespace quarn_ops
