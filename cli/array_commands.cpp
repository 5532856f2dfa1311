// quantize and dequantize: F143 block quantization of .npy arrays.

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "command.hpp"
#include "quarn/io/npy.hpp"
#include "quarn/ops/arrays.hpp"
#include "quarn/ops/output_files.hpp"
#include "quarn/runtime/blocked_data/block_quantize.hpp"

namespace quarn_cli {
namespace {

namespace blocked = quarn_runtime::blocked_data;
using quarn_ops::FileArgument;
using quarn_ops::OutputFiles;
namespace option = quarn_ops::option;

// Holds the quantize options, which CLI11 fills before the callback runs. block_size starts at 32,
// but add_quantize marks its option required, so a run gets the value given on the command line.
struct QuantizeOptions {
  std::filesystem::path input;
  std::uint64_t block_size = 32;
  std::filesystem::path codes;
  std::filesystem::path scales;
};

// Opens the outputs before reading anything, so a failure there costs no work. It then reads the
// float32 array, quantizes it into one code byte per value and one int8 scale per block, and
// writes both files through a single commit.
int quantize(const QuantizeOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const FileArgument inputs[] = {{"input", options.input}};
  const FileArgument written[] = {{"-o", options.codes}, {"--scales", options.scales}};
  if (auto opened = outputs.open(inputs, written); !opened) return fail(opened.error());
  progress.stage("reading " + options.input.string());
  const auto values = quarn_ops::input(quarn_io::read_npy<float>(options.input));
  if (!values) return fail(values.error());
  const auto block_size = static_cast<std::size_t>(options.block_size);
  // There is one code per input value, whatever the input's shape. The scale count comes from
  // f143_block_count over that total and the block size.
  std::vector<std::uint8_t> codes(values->values.size());
  std::vector<std::int8_t> scales(blocked::f143_block_count(codes.size(), block_size));
  progress.stage("quantizing");
  // values_name carries the input's path, so errors raised inside quantize can name the file they
  // concern.
  if (auto done = quarn_ops::quantize(values->values, codes, scales,
                                      {.block_size = block_size,
                                       .threads = global.threads,
                                       .values_name = options.input.string()});
      !done) {
    return fail(done.error());
  }
  // Codes keep the input's shape, but scales are written as a one-dimensional array of length
  // scales.size().
  const std::vector<std::uint64_t> scale_shape{scales.size()};
  // The writers capture by reference and run inside commit, while values, codes and scales are
  // still alive in this frame.
  outputs.add(options.codes, "writing " + options.codes.string(), [&](std::ostream& out) {
    quarn_io::write_npy<std::uint8_t>(out, values->shape, codes);
  });
  outputs.add(options.scales, "writing " + options.scales.string(), [&](std::ostream& out) {
    quarn_io::write_npy<std::int8_t>(out, scale_shape, scales);
  });
  if (auto committed = outputs.commit(progress); !committed) return fail(committed.error());
  progress.done();
  // When an output goes to stdout ("-"), the summary is skipped so that it does not land among the
  // written array bytes.
  if (outputs.to_stdout()) return EXIT_DONE;
  fmt::print("quantized {} values in {} blocks of {} to F143\n", grouped(codes.size()),
             grouped(scales.size()), block_size);
  return EXIT_DONE;
}

// Holds the dequantize options. block_size starts at 32, but its option is required in
// add_dequantize.
struct DequantizeOptions {
  std::filesystem::path codes;
  std::filesystem::path scales;
  std::uint64_t block_size = 32;
  std::filesystem::path output;
};

// Reads codes and scales, checks the scales array's dimensions, decodes into one float per code,
// and writes the floats in the codes' shape.
int dequantize(const DequantizeOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const FileArgument inputs[] = {{"codes", options.codes}, {"--scales", options.scales}};
  const FileArgument written[] = {{"-o", options.output}};
  if (auto opened = outputs.open(inputs, written); !opened) return fail(opened.error());
  progress.stage("reading " + options.codes.string());
  const auto codes = quarn_ops::input(quarn_io::read_npy<std::uint8_t>(options.codes));
  if (!codes) return fail(codes.error());
  const auto scales = quarn_ops::input(quarn_io::read_npy<std::int8_t>(options.scales));
  if (!scales) return fail(scales.error());
  const auto block_size = static_cast<std::size_t>(options.block_size);
  const quarn_ops::DequantizeOptions planned{.block_size = block_size,
                                             .threads = global.threads,
                                             .codes_name = options.codes.string(),
                                             .scales_name = options.scales.string()};
  // This runs before the output buffer is allocated and before any decoding. It is given only the
  // number of dimensions of the scales array.
  if (auto shaped = quarn_ops::check_scales_dimensions(scales->shape.size(), planned); !shaped) {
    return fail(shaped.error());
  }
  std::vector<float> values(codes->values.size());
  progress.stage("dequantizing");
  if (auto done = quarn_ops::dequantize(codes->values, scales->values, values, planned); !done) {
    return fail(done.error());
  }
  // The decoded array takes the codes' shape, so a two-dimensional code array yields a
  // two-dimensional float array.
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_npy<float>(out, codes->shape, values); });
  if (auto committed = outputs.commit(progress); !committed) return fail(committed.error());
  progress.done();
  if (outputs.to_stdout()) return EXIT_DONE;
  fmt::print("dequantized {} values in {} blocks of {}\n", grouped(values.size()),
             grouped(scales->values.size()), block_size);
  return EXIT_DONE;
}

}  // namespace

// The options live in a shared_ptr because CLI11 binds the option targets by reference and the
// callback runs after this function returns; the callback's copy keeps them alive.
void add_quantize(Context context) {
  auto options = std::make_shared<QuantizeOptions>();
  auto* command = context.app.add_subcommand(
      "quantize", "Quantize a float32 .npy array to F143 codes and per-block scales");
  command->add_option("input", options->input, "float32 .npy array")
      ->required()
      ->check(existing_file());
  add_option(*command, option::BLOCK_SIZE, options->block_size)->required();
  command
      ->add_option("-o,--output", options->codes,
                   "uint8 .npy array of codes, same shape (- for stdout)")
      ->required();
  command->add_option("--scales", options->scales, "int8 .npy array of block scales (- for stdout)")
      ->required();
  // This runs after a successful parse and stores quantize's exit status in the caller's status.
  command->callback([context, options] { context.status = quantize(*options, context.global); });
}

// Follows the same pattern as add_quantize: shared options, required inputs checked to exist, and
// a callback that stores the exit status.
void add_dequantize(Context context) {
  auto options = std::make_shared<DequantizeOptions>();
  auto* command = context.app.add_subcommand(
      "dequantize", "Decode F143 codes and their block scales to a float32 .npy array");
  command->add_option("codes", options->codes, "uint8 .npy array of codes")
      ->required()
      ->check(existing_file());
  command->add_option("--scales", options->scales, "int8 .npy array of block scales")
      ->required()
      ->check(existing_file());
  add_option(*command, option::BLOCK_SIZE, options->block_size)->required();
  command->add_option("-o,--output", options->output, "float32 .npy array (- for stdout)")
      ->required();
  command->callback([context, options] { context.status = dequantize(*options, context.global); });
}

}  // namespace quarn_cli
