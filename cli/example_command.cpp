// example: writes the full-chip example on which every other subcommand runs.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "command.hpp"
#include "quarn/io/error.hpp"
#include "quarn/ops/example.hpp"

namespace quarn_cli {
namespace {

namespace option = quarn_ops::option;

// tiles defaults to the chip's full tile count and layers to 24. Both may be overridden by their
// declared options.
struct ExampleCommandOptions {
  std::filesystem::path directory;
  std::uint64_t tiles = quarn::device::VX40_TILE_COUNT;
  std::uint64_t layers = 24;
};

int write_example(const ExampleCommandOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  // Both counts are cast to 16 bits to fit ExampleOptions. The summary below prints the uncast
  // values from options.
  const quarn_workloads::ExampleOptions example{
      .tiles = static_cast<std::uint16_t>(options.tiles),
      .layers = static_cast<std::uint16_t>(options.layers)};
  // On success it returns the names of the written files, which are printed comma-separated after
  // the directory.
  const auto names = quarn_ops::write_example(options.directory, example, progress);
  if (!names) return fail(names.error());
  progress.done();
  fmt::print("wrote an encoder of {} layers on {} tiles to {}: {}\n", options.layers,
             grouped(options.tiles), quarn_io::printable_text(options.directory.string()),
             fmt::join(*names, ", "));
  return EXIT_DONE;
}

}  // namespace

void add_example(Context context) {
  auto options = std::make_shared<ExampleCommandOptions>();
  auto* command = context.app.add_subcommand(
      "example", "Write a complete full-chip example on which every subcommand runs");
  // The directory is not checked to exist, because write_example creates it if missing.
  command->add_option("directory", options->directory, "Directory to write (created if missing)")
      ->required();
  add_option(*command, option::EXAMPLE_TILES, options->tiles);
  add_option(*command, option::EXAMPLE_LAYERS, options->layers);
  command->callback(
      [context, options] { context.status = write_example(*options, context.global); });
}

}  // namespace quarn_cli
