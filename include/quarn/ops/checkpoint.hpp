#pragma once

// quantize-checkpoint and dequantize-checkpoint: F143 quantization of whole safetensors
// checkpoints, as the command and the Python module run it.
//
// Quantizing replaces each selected tensor "w" (float32, float16 or bfloat16) by its codes, a U8
// tensor "w" of the same shape, followed by its scales, an I8 tensor "w.f143_scales" of one scale
// per block of `block_size` consecutive values in C order (the last block may be shorter). The
// codes and scales are those `quantize_f143_blocks` gives for the tensor, bit for bit. Every other
// tensor is copied unchanged, in the input's data order, and the input's metadata is kept beside
// the records a quantized checkpoint adds to "__metadata__":
//   "quarn.format": "f143-checkpoint", "quarn.version": "1",
//   "quarn.f143.block_size": "32", and for each quantized tensor "quarn.f143.dtype:w": "BF16".
// Dequantizing reads those records back, decodes each quantized tensor to its recorded dtype (or
// the one asked for), drops the scales and the records, and copies everything else.
//
// Memory stays bounded whatever the checkpoint's size: only the header is read whole; the data is
// read in windows of a few MiB per thread, and the output is a temporary of its final size filled
// with positioned writes, renamed over the target once complete (see OutputFiles). The output is
// identical for every thread count.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/io/safetensors.hpp"
#include "quarn/ops/error.hpp"
#include "quarn/ops/progress.hpp"

namespace quarn_ops {

// The name of the scales of tensor "w": "w" + this suffix.
inline constexpr std::string_view F143_SCALES_SUFFIX = ".f143_scales";
// The records of a quantized checkpoint in its "__metadata__".
inline constexpr std::string_view CHECKPOINT_FORMAT_KEY = "quarn.format";
inline constexpr std::string_view CHECKPOINT_FORMAT = "f143-checkpoint";
inline constexpr std::string_view CHECKPOINT_VERSION_KEY = "quarn.version";
inline constexpr std::string_view CHECKPOINT_VERSION = "1";
inline constexpr std::string_view CHECKPOINT_BLOCK_SIZE_KEY = "quarn.f143.block_size";
// Followed by a quantized tensor's name; the value is its dtype before quantization.
inline constexpr std::string_view CHECKPOINT_DTYPE_KEY_PREFIX = "quarn.f143.dtype:";

struct QuantizeCheckpointOptions {
  std::size_t block_size = 32;
  // Shell patterns (fnmatch) of tensor names. With none, every float32, float16 and bfloat16
  // tensor of two or more dimensions is quantized; with some, the tensors of those dtypes whose
  // names match one. A name that matches an exclude pattern is copied either way.
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  std::uint64_t threads = 0;  // 0: every hardware thread
  // Set from another thread to end the call early (Ctrl-C in Python): no window starts after it
  // is set, and the call fails with "interrupted", the output left as it was.
  const std::atomic<bool>* interrupt = nullptr;
  // How messages name the two files: the command's "input" and "-o", Python's argument names.
  std::string input_name = "input";
  std::string output_name = "-o";
};

struct DequantizeCheckpointOptions {
  // The dtype of every decoded tensor (F32, F16 or BF16); by default each tensor's recorded one.
  std::optional<quarn_io::SafetensorsDtype> dtype;
  std::uint64_t threads = 0;                     // 0: every hardware thread
  const std::atomic<bool>* interrupt = nullptr;  // as for quantizing
  std::string input_name = "input";
  std::string output_name = "-o";
};

// What a call did: tensors quantized (or decoded), tensors copied unchanged, the values of the
// converted tensors, and the sizes of both files.
struct CheckpointSummary {
  std::uint64_t converted = 0;
  std::uint64_t copied = 0;
  std::uint64_t values = 0;
  std::uint64_t input_bytes = 0;
  std::uint64_t output_bytes = 0;

  friend bool operator==(const CheckpointSummary&, const CheckpointSummary&) = default;
};

// Reads `input` and writes `output` (a regular file, never the input). Errors: the input's faults
// as input errors naming the file and the tensor; a scales name the checkpoint already uses, or a
// checkpoint already quantized, as input errors; I/O errors naming the file.
[[nodiscard]] Result<CheckpointSummary> quantize_checkpoint(
    const std::filesystem::path& input, const std::filesystem::path& output,
    const QuantizeCheckpointOptions& options, Progress& progress);

[[nodiscard]] Result<CheckpointSummary> dequantize_checkpoint(
    const std::filesystem::path& input, const std::filesystem::path& output,
    const DequantizeCheckpointOptions& options, Progress& progress);

}  // namespace quarn_ops
