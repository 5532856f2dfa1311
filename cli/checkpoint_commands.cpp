// quantize-checkpoint and dequantize-checkpoint: F143 quantization of safetensors checkpoints.

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "quarn/ops/checkpoint.hpp"

namespace quarn_cli {
namespace {

namespace option = quarn_ops::option;

// block_size starts at 32. Unlike quantize, the option is not marked required here. include and
// exclude are passed on unchanged to quarn_ops::quantize_checkpoint.
struct QuantizeCheckpointOptions {
  std::filesystem::path input;
  std::filesystem::path output;
  std::uint64_t block_size = 32;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
};

// This one summary line serves both directions; verb is its first word, for example "quantized" or
// "decoded".
void print_summary(std::string_view verb, const quarn_ops::CheckpointSummary& summary) {
  fmt::print("{} {} tensors ({} values), copied {}; {} bytes in, {} bytes out\n", verb,
             grouped(summary.converted), grouped(summary.values), grouped(summary.copied),
             grouped(summary.input_bytes), grouped(summary.output_bytes));
}

// All the reading, converting and writing happens inside quarn_ops::quantize_checkpoint, which
// reports its stages through progress. Only its summary is printed here.
int quantize_checkpoint(const QuantizeCheckpointOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  const auto summary =
      quarn_ops::quantize_checkpoint(options.input, options.output,
                                     {.block_size = static_cast<std::size_t>(options.block_size),
                                      .include = options.include,
                                      .exclude = options.exclude,
                                      .threads = global.threads},
                                     progress);
  if (!summary) return fail(summary.error());
  progress.done();
  print_summary("quantized", *summary);
  return EXIT_DONE;
}

// dtype is empty when --dtype is absent. planned.dtype is then left as DequantizeCheckpointOptions
// sets it.
struct DequantizeCheckpointOptions {
  std::filesystem::path input;
  std::filesystem::path output;
  // The index of the word given to --dtype.
  std::optional<std::uint64_t> dtype;
};

int dequantize_checkpoint(const DequantizeCheckpointOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  quarn_ops::DequantizeCheckpointOptions planned{.threads = global.threads};
  // The transform that add_option installs has already replaced the word with its index. The index
  // picks the word again from CHECKPOINT_DTYPES, and parse_dtype reads it.
  if (options.dtype) {
    planned.dtype = quarn_io::parse_dtype(option::CHECKPOINT_DTYPES[*options.dtype]);
  }
  const auto summary =
      quarn_ops::dequantize_checkpoint(options.input, options.output, planned, progress);
  if (!summary) return fail(summary.error());
  progress.done();
  print_summary("decoded", *summary);
  return EXIT_DONE;
}

}  // namespace

// Builds the quantize-checkpoint subcommand. The input must exist. The output, block size and
// include and exclude filters are bound to a shared options object that the callback keeps alive.
void add_quantize_checkpoint(Context context) {
  auto options = std::make_shared<QuantizeCheckpointOptions>();
  auto* command = context.app.add_subcommand(
      "quantize-checkpoint",
      "Quantize the float tensors of a safetensors checkpoint to F143 codes and block scales");
  command->add_option("input", options->input, "safetensors checkpoint")
      ->required()
      ->check(existing_file());
  command->add_option("-o,--output", options->output, "quantized safetensors checkpoint")
      ->required();
  add_option(*command, option::CHECKPOINT_BLOCK_SIZE, options->block_size);
  add_option(*command, option::INCLUDE, options->include);
  add_option(*command, option::EXCLUDE, options->exclude);
  command->callback(
      [context, options] { context.status = quantize_checkpoint(*options, context.global); });
}

// Builds the dequantize-checkpoint subcommand. Only the input and output are required; --dtype is
// optional.
void add_dequantize_checkpoint(Context context) {
  auto options = std::make_shared<DequantizeCheckpointOptions>();
  auto* command = context.app.add_subcommand(
      "dequantize-checkpoint",
      "Decode the F143 tensors of a quantized safetensors checkpoint back to floats");
  command->add_option("input", options->input, "quantized safetensors checkpoint")
      ->required()
      ->check(existing_file());
  command->add_option("-o,--output", options->output, "safetensors checkpoint")->required();
  // Held as the word's index, shown as the words it takes, as the other word options are.
  add_option(*command, option::CHECKPOINT_DTYPE, options->dtype)->type_name("ENUM");
  command->callback(
      [context, options] { context.status = dequantize_checkpoint(*options, context.global); });
}

}  // namespace quarn_cli
