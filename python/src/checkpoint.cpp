// quarn.f143.quantize_checkpoint and dequantize_checkpoint: the command's quantize-checkpoint and
// dequantize-checkpoint, file to file, with the GIL released while they run.

#include <fmt/format.h>

#include <atomic>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "interruptible.hpp"
#include "module.hpp"
#include "quarn/ops/checkpoint.hpp"
#include "quarn/ops/options.hpp"

namespace quarn_python {
namespace {

namespace fs = std::filesystem;

// The module's `block` is the command's --block-size.
constexpr quarn_ops::OptionSpec BLOCK = [] {
  // Copies the command's declaration and renames only `name`, so the range, default and reasons
  // stay the command's while messages and the keyword say `block`.
  quarn_ops::OptionSpec spec = quarn_ops::option::CHECKPOINT_BLOCK_SIZE;
  spec.name = "block";
  return spec;
}();

// None, one str, or an iterable of str.
std::vector<std::string> patterns_argument(const py::object& value, std::string_view function,
                                           std::string_view argument) {
  // None gives no patterns, so the operation keeps its default selection; a single str is one
  // pattern rather than being iterated as characters.
  if (value.is_none()) return {};
  if (py::isinstance<py::str>(value)) return {text_argument(value, function, argument)};
  if (!py::isinstance<py::iterable>(value)) {
    throw py::type_error(fmt::format("{}: {} must be a str or an iterable of str, not {}", function,
                                     argument, type_name(value)));
  }
  std::vector<std::string> patterns;
  // Each element goes through text_argument, so a non-str element raises a TypeError naming the
  // whole argument.
  for (const py::handle pattern : value) {
    patterns.push_back(text_argument(pattern, function, argument));
  }
  return patterns;
}

// A path argument: a str or an os.PathLike.
fs::path path_argument(const py::object& value, std::string_view function,
                       std::string_view argument) {
  // Checking before the cast gives a TypeError naming the function and argument instead of
  // pybind11's cast error; anything with __fspath__ passes and is left to the path caster.
  if (!py::isinstance<py::str>(value) && !py::hasattr(value, "__fspath__")) {
    throw py::type_error(fmt::format("{}: {} must be a str or os.PathLike, not {}", function,
                                     argument, type_name(value)));
  }
  return value.cast<fs::path>();
}

// The keys match the list the quantize_checkpoint docstring promises, so changing one needs
// changing the other.
py::dict summary_dict(const quarn_ops::CheckpointSummary& summary) {
  py::dict result;
  result["converted"] = summary.converted;
  result["copied"] = summary.copied;
  result["values"] = summary.values;
  result["input_bytes"] = summary.input_bytes;
  result["output_bytes"] = summary.output_bytes;
  return result;
}

// Runs a checkpoint operation as `run_interruptible` does: Ctrl-C stops it at its next window.
// Faults of the input file are raised as quarn.FileFormatError, naming the file and the tensor;
// the rest as `done` raises them.
template <class Run>
py::dict run_checkpoint(Run&& run, std::string_view function) {
  // `run` receives the flag that run_interruptible sets on Ctrl-C and must store it in its options
  // before starting the operation, as both callers below do.
  auto result = run_interruptible([&](const std::atomic<bool>* interrupt) {
    quarn_ops::Progress progress(false);
    return run(progress, interrupt);
  });
  // Only errors of kind Input take this path, raised as OperationError with its second argument
  // true; any other error, and success, go through `done`.
  if (!result && result.error().kind() == quarn_ops::ErrorKind::Input) {
    throw OperationError(result.error(), true);
  }
  return summary_dict(done(std::move(result), function));
}

py::dict quantize_checkpoint(const py::object& src, const py::object& dst, const py::object& block,
                             const py::object& include, const py::object& exclude,
                             const py::object& threads) {
  constexpr std::string_view function = "quantize_checkpoint";
  // Designated initializers are evaluated in order, so bad arguments are reported in the order
  // block, include, exclude, threads; the paths are checked after these, so a bad `src` surfaces
  // only once every option is valid.
  quarn_ops::QuantizeCheckpointOptions options{
      .block_size = static_cast<std::size_t>(unsigned_argument(block, BLOCK, function)),
      .include = patterns_argument(include, function, "include"),
      .exclude = patterns_argument(exclude, function, "exclude"),
      .threads = threads_argument(threads, function),
      .input_name = "src",
      .output_name = "dst"};
  const fs::path input = path_argument(src, function, "src");
  const fs::path output = path_argument(dst, function, "dst");
  return run_checkpoint(
      [&](quarn_ops::Progress& progress, const std::atomic<bool>* interrupt) {
        // The interrupt pointer exists only inside the run, so it is stored here; `options` is
        // captured by reference and stays alive because run_checkpoint returns only after the run
        // ends.
        options.interrupt = interrupt;
        return quarn_ops::quantize_checkpoint(input, output, options, progress);
      },
      function);
}

py::dict dequantize_checkpoint(const py::object& src, const py::object& dst,
                               const py::object& dtype, const py::object& threads) {
  constexpr std::string_view function = "dequantize_checkpoint";
  quarn_ops::DequantizeCheckpointOptions options{
      .threads = threads_argument(threads, function), .input_name = "src", .output_name = "dst"};
  // Without `dtype`, each tensor returns to the dtype it had. With one, its word index selects the
  // name in CHECKPOINT_DTYPES that parse_dtype turns into the dtype, and `is_enum` false means
  // only a str is accepted.
  if (!dtype.is_none()) {
    const std::size_t word =
        word_index(dtype, quarn_ops::option::CHECKPOINT_DTYPE, function, false);
    options.dtype = quarn_io::parse_dtype(quarn_ops::option::CHECKPOINT_DTYPES[word]);
  }
  const fs::path input = path_argument(src, function, "src");
  const fs::path output = path_argument(dst, function, "dst");
  return run_checkpoint(
      [&](quarn_ops::Progress& progress, const std::atomic<bool>* interrupt) {
        options.interrupt = interrupt;
        return quarn_ops::dequantize_checkpoint(input, output, options, progress);
      },
      function);
}

}  // namespace

// declared_argument takes the `block` and `threads` defaults from the declarations, so they
// default as the command's options do; kw_only makes every argument after `src` and `dst`
// keyword-only.
void register_checkpoints(py::module_& f143) {
  f143.def("quantize_checkpoint", &quantize_checkpoint, py::arg("src"), py::arg("dst"),
           py::kw_only(), declared_argument(BLOCK), py::arg("include") = py::none(),
           py::arg("exclude") = py::none(), declared_argument(quarn_ops::option::THREADS),
           R"(Quantizes a safetensors checkpoint `src` into `dst`, as `quarn quantize-checkpoint`
does: each selected tensor "w" becomes its uint8 codes "w" (same shape) and its int8 scales
"w.f143_scales" (one per block of `block` values), recorded in "__metadata__"; every other tensor
is copied unchanged. `include` and `exclude` are shell patterns of tensor names (a str or several);
by default the float32, float16 and bfloat16 tensors of two or more dimensions are quantized.
Memory stays bounded whatever the checkpoint's size; `dst` is replaced only once it is complete.
Returns {"converted", "copied", "values", "input_bytes", "output_bytes"}.)");
  // Only `dtype` is added before `threads`; its None default means each tensor keeps its recorded
  // dtype.
  f143.def("dequantize_checkpoint", &dequantize_checkpoint, py::arg("src"), py::arg("dst"),
           py::kw_only(), py::arg("dtype") = py::none(),
           declared_argument(quarn_ops::option::THREADS),
           R"(Decodes a checkpoint `quantize_checkpoint` wrote back to floats, each tensor to the
dtype it had ("F32", "F16" or "BF16"), or to `dtype` when given, as `quarn dequantize-checkpoint`
does. Returns the same summary as `quantize_checkpoint`.)");
}

}  // namespace quarn_python
