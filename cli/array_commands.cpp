// quantize and dequantize: F143 block quantization of .npy arrays.

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "command.hpp"
#include "output_files.hpp"
#include "quarn/io/npy.hpp"
#include "quarn/runtime/blocked_data/block_quantize.hpp"

namespace quarn_cli {
namespace {

namespace blocked = quarn_runtime::blocked_data;

struct QuantizeOptions {
  std::filesystem::path input;
  std::size_t block_size = 32;
  std::filesystem::path codes;
  std::filesystem::path scales;
};

int quantize(const QuantizeOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const FileArgument inputs[] = {{"input", options.input}};
  const FileArgument written[] = {{"-o", options.codes}, {"--scales", options.scales}};
  if (int status = outputs.open(inputs, written); status != EXIT_DONE) return status;
  progress.stage("reading " + options.input.string());
  const auto values = quarn_io::read_npy<float>(options.input);
  if (!values) return file_error(values.error());
  std::vector<std::uint8_t> codes(values->values.size());
  std::vector<std::int8_t> scales(blocked::f143_block_count(codes.size(), options.block_size));
  progress.stage("quantizing");
  if (auto done = blocked::quantize_f143_blocks(values->values, options.block_size, codes, scales);
      !done) {
    return refuse(options.input, done.error().message());
  }
  const std::vector<std::uint64_t> scale_shape{scales.size()};
  outputs.add(options.codes, "writing " + options.codes.string(), [&](std::ostream& out) {
    quarn_io::write_npy<std::uint8_t>(out, values->shape, codes);
  });
  outputs.add(options.scales, "writing " + options.scales.string(), [&](std::ostream& out) {
    quarn_io::write_npy<std::int8_t>(out, scale_shape, scales);
  });
  if (int status = outputs.commit(progress); status != EXIT_DONE) return status;
  progress.done();
  if (outputs.to_stdout()) return EXIT_DONE;
  fmt::print("quantized {} values in {} blocks of {} to F143\n", grouped(codes.size()),
             grouped(scales.size()), options.block_size);
  return EXIT_DONE;
}

struct DequantizeOptions {
  std::filesystem::path codes;
  std::filesystem::path scales;
  std::size_t block_size = 32;
  std::filesystem::path output;
};

int dequantize(const DequantizeOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const FileArgument inputs[] = {{"codes", options.codes}, {"--scales", options.scales}};
  const FileArgument written[] = {{"-o", options.output}};
  if (int status = outputs.open(inputs, written); status != EXIT_DONE) return status;
  progress.stage("reading " + options.codes.string());
  const auto codes = quarn_io::read_npy<std::uint8_t>(options.codes);
  if (!codes) return file_error(codes.error());
  const auto scales = quarn_io::read_npy<std::int8_t>(options.scales);
  if (!scales) return file_error(scales.error());
  if (scales->shape.size() != 1) {
    return report(EXIT_INPUT, fmt::format("{}: unsupported shape: scales must be one-dimensional",
                                          options.scales.string()));
  }
  std::vector<float> values(codes->values.size());
  progress.stage("dequantizing");
  if (auto done = blocked::dequantize_f143_blocks(codes->values, scales->values, options.block_size,
                                                  values);
      !done) {
    return does_not_fit(options.scales, options.codes.string(), done.error().message());
  }
  outputs.add(options.output, "writing",
              [&](std::ostream& out) { quarn_io::write_npy<float>(out, codes->shape, values); });
  if (int status = outputs.commit(progress); status != EXIT_DONE) return status;
  progress.done();
  if (outputs.to_stdout()) return EXIT_DONE;
  fmt::print("dequantized {} values in {} blocks of {}\n", grouped(values.size()),
             grouped(scales->values.size()), options.block_size);
  return EXIT_DONE;
}

CLI::Validator block_size() {
  return unsigned_number(1, std::numeric_limits<std::size_t>::max());
}

}  // namespace

void add_quantize(Context context) {
  auto options = std::make_shared<QuantizeOptions>();
  auto* command = context.app.add_subcommand(
      "quantize", "Quantize a float32 .npy array to F143 codes and per-block scales");
  command->add_option("input", options->input, "float32 .npy array")
      ->required()
      ->check(existing_file());
  command->add_option("--block-size", options->block_size, "Values per scale block")
      ->required()
      ->transform(block_size());
  command
      ->add_option("-o,--output", options->codes,
                   "uint8 .npy array of codes, same shape (- for stdout)")
      ->required();
  command->add_option("--scales", options->scales, "int8 .npy array of block scales (- for stdout)")
      ->required();
  command->callback([context, options] { context.status = quantize(*options, context.global); });
}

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
  command->add_option("--block-size", options->block_size, "Values per scale block")
      ->required()
      ->transform(block_size());
  command->add_option("-o,--output", options->output, "float32 .npy array (- for stdout)")
      ->required();
  command->callback([context, options] { context.status = dequantize(*options, context.global); });
}

}  // namespace quarn_cli
