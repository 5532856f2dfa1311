/*
 * Rewrites a safetensors checkpoint into a new file. It either quantizes selected float tensors
 * into U8 F143 codes, an I8 per-block scales tensor and metadata records, or decodes such a
 * checkpoint back into float tensors; every other tensor is copied byte for byte. A plan built
 * from the input header lists the output tensors, their metadata and one piece per converted or
 * copied tensor. After the outputs are laid out and the header is written at offset 0, each piece
 * is cut into windows. Threads take windows in order, and a shared Writer reads each window at an
 * offset and writes its result at a fixed offset.
 */
#include "quarn/ops/checkpoint.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <span>
#include <thread>
#include <utility>

#include "common/interrupted.hpp"
#include "quarn/io/error.hpp"
#include "quarn/ops/options.hpp"
#include "quarn/ops/output_files.hpp"
#include "quarn/runtime/blocked_data/block_quantize.hpp"

namespace quarn_ops {
namespace {

namespace fs = std::filesystem;
namespace blocked = quarn_runtime::blocked_data;
using quarn_io::SafetensorsDtype;
using quarn_io::SafetensorsHeader;
using quarn_io::SafetensorsTensor;

// Tensor bytes are reinterpreted in place as floats and halves, so only little-endian hosts can
// build this.
static_assert(std::endian::native == std::endian::little,
              "tensors are read and written in the file's little-endian byte order");

// The most data one thread holds of either file at once.
constexpr std::uint64_t WINDOW_BYTES = std::uint64_t{16} << 20;

std::string tensor_pointer(std::string_view name) {
  return quarn_io::safetensors_pointer(name);
}

std::string metadata_pointer(std::string_view key) {
  // A JSON-pointer-style location of a metadata key, for error messages, built under the header's
  // "/__metadata__" object.
  return "/__metadata__" + tensor_pointer(key);
}

// The product of the shape's extents. An empty shape (a scalar) gives 1, and any zero extent gives
// 0.
std::uint64_t element_count(const SafetensorsTensor& tensor) {
  std::uint64_t count = 1;
  for (const std::uint64_t extent : tensor.shape) count *= extent;  // the reader checked the size
  return count;
}

// These are the only dtypes the F143 codec reads from or decodes into.
bool is_float(SafetensorsDtype dtype) {
  return dtype == SafetensorsDtype::F32 || dtype == SafetensorsDtype::F16 ||
         dtype == SafetensorsDtype::BF16;
}

// Shell-style match with fnmatch flags 0, so `*` also matches '/' and a leading '.'. An empty
// pattern list matches nothing.
bool matches_any(const std::vector<std::string>& patterns, const std::string& name) {
  return std::ranges::any_of(patterns, [&](const std::string& pattern) {
    return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
  });
}

// Memory for one window, aligned for any vector the codec loads.
class WindowBuffer {
 public:
  // The buffer only grows: a larger request replaces it without keeping its contents, and a
  // smaller one reuses it. A request for 0 bytes before any allocation returns null.
  [[nodiscard]] std::byte* get(std::size_t size) {
    if (size > size_) {
      // The aligned operator new must be paired with Free's aligned delete using the same
      // ALIGNMENT, which reset calls on the old block.
      data_.reset(static_cast<std::byte*>(::operator new(size, ALIGNMENT)));
      size_ = size;
    }
    return data_.get();
  }

 private:
  static constexpr std::align_val_t ALIGNMENT{64};
  struct Free {
    void operator()(std::byte* data) const { ::operator delete(data, ALIGNMENT); }
  };
  std::unique_ptr<std::byte, Free> data_;
  std::size_t size_ = 0;
};

// The input, read at offsets by any number of threads.
class InputFile {
 public:
  static Result<InputFile> open(const fs::path& path) {
    // O_CLOEXEC keeps the descriptor out of child processes. The sequential-access hint's result
    // is ignored, since it is advice only.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error::io(path.string(), errno, "cannot open file"));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return InputFile(fd, path.string());
  }
  // The moved-from object is left holding -1, so its destructor closes nothing and the descriptor
  // is closed exactly once.
  InputFile(InputFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // All of `bytes` from `offset`. A file that ends early changed since its header was read.
  [[nodiscard]] Result<void> read_at(std::span<std::byte> bytes, std::uint64_t offset,
                                     std::string_view tensor) const {
    // pread may return fewer bytes than asked, so the loop advances span and offset until all are
    // read. EINTR is retried, and 0 means end of file.
    while (!bytes.empty()) {
      const ssize_t got = ::pread(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(Error::io(name_, errno, "cannot read file"));
      }
      if (got == 0) {
        return std::unexpected(
            Error::at(ErrorKind::Input, name_, tensor_pointer(tensor),
                      fmt::format("the file ends at byte {}, inside the tensor's data: it "
                                  "changed while it was read",
                                  offset)));
      }
      bytes = bytes.subspan(static_cast<std::size_t>(got));
      offset += static_cast<std::uint64_t>(got);
    }
    return {};
  }

 private:
  InputFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  int fd_;
  std::string name_;
};

// One tensor of the output and where its bytes come from.
struct Piece {
  // A Copy moves raw bytes, a Quantize turns float values into codes and scales, and a Dequantize
  // turns codes and scales back into floats.
  enum class Kind { Copy, Quantize, Dequantize };
  Kind kind = Kind::Copy;
  // The input tensor: copied, quantized, or holding the codes to decode.
  const SafetensorsTensor* source = nullptr;
  // The decoded tensor's scales in the input (Dequantize).
  const SafetensorsTensor* source_scales = nullptr;
  // Indices of the output tensors written: the copy, the codes or the decoded values; the scales.
  std::size_t output = 0;
  // Used only by Quantize pieces. Dequantize writes a single output.
  std::size_t output_scales = 0;
  // The float dtype of the values: quantized from, or decoded into.
  SafetensorsDtype values_dtype = SafetensorsDtype::F32;
  // Values (or, for a copy, bytes) per window: a whole number of blocks.
  std::uint64_t window = 0;
  // Values in the piece, or bytes for a Copy. Windows cover [0, count).
  std::uint64_t count = 0;
};

// A stretch [first, end) of a piece's values (bytes for a copy).
struct Window {
  // Index into Plan::pieces. The bounds are in the piece's own units.
  std::size_t piece;
  std::uint64_t first;
  std::uint64_t end;
};

// Piece indices into `outputs` follow the order of the input header's tensors, and `outputs` is
// the order the file is laid out in.
struct Plan {
  std::vector<Piece> pieces;
  std::vector<SafetensorsTensor> outputs;
  std::map<std::string, std::string> metadata;
  std::size_t block_size = 0;
};

// Values per window: as many whole blocks as fit WINDOW_BYTES of the larger element, at least one.
std::uint64_t values_per_window(std::size_t block_size, std::size_t element_bytes) {
  // The division truncates toward whole blocks. For example, blocks of 32 and 4-byte F32 give 16
  // MiB / 4 / 32 = 131072 blocks, or 4194304 values. A block too large to fit still gets a window
  // of one block.
  return std::max<std::uint64_t>(1, WINDOW_BYTES / element_bytes / block_size) * block_size;
}

// Windows are listed piece by piece in ascending offset order, and a piece with count 0 adds none.
// The loop relies on every piece's window being nonzero.
std::vector<Window> windows_of(const Plan& plan) {
  std::vector<Window> windows;
  for (std::size_t p = 0; p < plan.pieces.size(); ++p) {
    const Piece& piece = plan.pieces[p];
    for (std::uint64_t first = 0; first < piece.count; first += piece.window) {
      windows.push_back(
          {.piece = p, .first = first, .end = std::min(piece.count, first + piece.window)});
    }
  }
  return windows;
}

// Buffers of one worker thread.
struct Buffers {
  WindowBuffer in;
  WindowBuffer out;
  WindowBuffer scales;
};

template <class T>
std::span<T> as_span(std::byte* data, std::uint64_t count) {
  return {reinterpret_cast<T*>(data), static_cast<std::size_t>(count)};
}

// A single const Writer is shared by all threads. It writes through positioned writes to disjoint
// output ranges, so no lock is needed. The plan, header, input and descriptor it refers to must
// outlive it.
class Writer {
 public:
  Writer(const Plan& plan, const SafetensorsHeader& input_header, const InputFile& input,
         std::uint64_t output_data_start, int fd)
      : plan_(plan),
        input_header_(input_header),
        input_(input),
        output_data_start_(output_data_start),
        fd_(fd) {}

  Result<void> run(const Window& window, Buffers& buffers, const fs::path& output) const {
    const Piece& piece = plan_.pieces[window.piece];
    switch (piece.kind) {
      case Piece::Kind::Copy:
        return copy(piece, window, buffers, output);
      case Piece::Kind::Quantize:
        return quantize(piece, window, buffers, output);
      case Piece::Kind::Dequantize:
        return dequantize(piece, window, buffers, output);
    }
    // Reached only by a value outside the three kinds.
    return {};
  }

 private:
  [[nodiscard]] std::uint64_t input_offset(const SafetensorsTensor& tensor,
                                           std::uint64_t offset) const {
    // A byte offset: the header's data start, plus the tensor's start within the data section,
    // plus `offset` bytes into the tensor.
    return input_header_.data_start + tensor.begin + offset;
  }

  [[nodiscard]] Result<void> write(std::span<const std::byte> bytes, std::size_t tensor,
                                   std::uint64_t offset, const fs::path& output) const {
    // The output's data section starts right after the written header prefix, so
    // output_data_start_ is that prefix's length.
    const int error =
        write_at(fd_, bytes, output_data_start_ + plan_.outputs[tensor].begin + offset);
    if (error != 0) return std::unexpected(Error::cannot_write(output.string(), error));
    return {};
  }

  Result<void> copy(const Piece& piece, const Window& window, Buffers& buffers,
                    const fs::path& output) const {
    // For a copy the window bounds are bytes, so window.first is both the read and the write
    // offset within the tensor.
    const std::uint64_t size = window.end - window.first;
    const std::span<std::byte> bytes(buffers.in.get(size), size);
    if (auto read =
            input_.read_at(bytes, input_offset(*piece.source, window.first), piece.source->name);
        !read) {
      return read;
    }
    return write(bytes, piece.output, window.first, output);
  }

  Result<void> quantize(const Piece& piece, const Window& window, Buffers& buffers,
                        const fs::path& output) const {
    const std::size_t block_size = plan_.block_size;
    const std::uint64_t count = window.end - window.first;
    const std::size_t element = quarn_io::element_bytes(piece.values_dtype);
    const std::uint64_t blocks = blocked::f143_block_count(count, block_size);
    std::byte* in = buffers.in.get(count * element);
    if (auto read =
            input_.read_at({in, count * element},
                           input_offset(*piece.source, window.first * element), piece.source->name);
        !read) {
      return read;
    }
    const auto codes = as_span<std::uint8_t>(buffers.out.get(count), count);
    const auto scales = as_span<std::int8_t>(buffers.scales.get(blocks), blocks);
    Result<void> quantized;
    // The codec's results are not checked, because codes and scales were sized from this window's
    // count and block count, and the block size was checked before planning.
    switch (piece.values_dtype) {
      case SafetensorsDtype::F16:
        (void)blocked::quantize_f143_blocks(as_span<const blocked::Float16>(in, count), block_size,
                                            codes, scales);
        break;
      case SafetensorsDtype::BF16:
        (void)blocked::quantize_f143_blocks(as_span<const blocked::BFloat16>(in, count), block_size,
                                            codes, scales);
        break;
      default:
        (void)blocked::quantize_f143_blocks(as_span<const float>(in, count), block_size, codes,
                                            scales);
        break;
    }
    if (auto written = write(std::as_bytes(codes), piece.output, window.first, output); !written) {
      return written;
    }
    // A window always starts on a block boundary because piece.window is a multiple of the block
    // size. Its first scale, one byte each, is therefore at first / block_size. For example, value
    // 131072 with blocks of 32 gives scale 4096.
    return write(std::as_bytes(scales), piece.output_scales, window.first / block_size, output);
  }

  Result<void> dequantize(const Piece& piece, const Window& window, Buffers& buffers,
                          const fs::path& output) const {
    const std::size_t block_size = plan_.block_size;
    const std::uint64_t count = window.end - window.first;
    const std::uint64_t blocks = blocked::f143_block_count(count, block_size);
    // Codes are one byte per value, so value and byte offsets coincide. The scales use the block
    // offset computed as in quantize.
    std::byte* codes = buffers.in.get(count);
    std::byte* scales = buffers.scales.get(blocks);
    if (auto read = input_.read_at({codes, count}, input_offset(*piece.source, window.first),
                                   piece.source->name);
        !read) {
      return read;
    }
    if (auto read = input_.read_at({scales, blocks},
                                   input_offset(*piece.source_scales, window.first / block_size),
                                   piece.source_scales->name);
        !read) {
      return read;
    }
    const auto in = as_span<const std::uint8_t>(codes, count);
    const auto in_scales = as_span<const std::int8_t>(scales, blocks);
    const std::size_t element = quarn_io::element_bytes(piece.values_dtype);
    std::byte* out = buffers.out.get(count * element);
    // The output element type follows the planned dtype, which is either the recorded one or the
    // caller's override. Each of the three cases writes count times that element's size.
    switch (piece.values_dtype) {
      case SafetensorsDtype::F16:
        (void)blocked::dequantize_f143_blocks(in, in_scales, block_size,
                                              as_span<blocked::Float16>(out, count));
        break;
      case SafetensorsDtype::BF16:
        (void)blocked::dequantize_f143_blocks(in, in_scales, block_size,
                                              as_span<blocked::BFloat16>(out, count));
        break;
      default:
        (void)blocked::dequantize_f143_blocks(in, in_scales, block_size,
                                              as_span<float>(out, count));
        break;
    }
    // The decoded values are written at the window's first value times the output element size.
    return write({out, count * element}, piece.output, window.first * element, output);
  }

  const Plan& plan_;
  const SafetensorsHeader& input_header_;
  const InputFile& input_;
  std::uint64_t output_data_start_;
  int fd_;
};

// Runs every window on up to `threads` threads (the caller's among them), each taking the next
// window in order. Windows are taken in order and every window taken runs to its end, so the
// error returned is that of the first failing window, as one thread would have found it.
Result<void> run_windows(const Plan& plan, std::span<const Window> windows, const Writer& writer,
                         std::uint64_t threads, const std::atomic<bool>* interrupt,
                         const fs::path& output, Progress& progress, std::string_view verb) {
  // `next` hands out window indices in list order. `failed_window` holds the lowest index that has
  // failed so far, and only a lower index may replace its error.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex failure_lock;
  std::size_t failed_window = windows.size();
  std::optional<Error> failure;
  const auto work = [&](bool shows_progress) {
    Buffers buffers;
    std::size_t shown_piece = plan.pieces.size();
    // `stop` only prevents new windows from being taken. A thread already running a window
    // finishes it first.
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t index = next.fetch_add(1);
      if (index >= windows.size()) return;
      const Window& window = windows[index];
      // An interruption is charged to the window just taken, so it wins only over failures of
      // later windows.
      if (quarn::detail::interrupted(interrupt)) {
        const std::scoped_lock lock(failure_lock);
        if (index < failed_window) {
          failed_window = index;
          failure = Error::usage("interrupted");
        }
        stop = true;
        return;
      }
      // Only the caller's thread reports progress, and only when the piece it is working on
      // changes, so stages are never reported from two threads at once.
      if (shows_progress && window.piece != shown_piece) {
        shown_piece = window.piece;
        progress.stage(
            fmt::format("{} {} of {}: {}", verb, window.piece + 1, plan.pieces.size(),
                        quarn_io::printable_text(plan.pieces[window.piece].source->name, true)));
      }
      auto done = writer.run(window, buffers, output);
      if (done) continue;
      const std::scoped_lock lock(failure_lock);
      if (index < failed_window) {
        failed_window = index;
        failure = std::move(done.error());
      }
      stop = true;
    }
  };
  // With no windows, no thread is started. The caller's work() finds index 0 out of range at once
  // and returns.
  const std::size_t workers = std::min<std::size_t>(worker_threads(threads), windows.size());
  {
    std::vector<std::jthread> pool;
    for (std::size_t w = 1; w < workers; ++w) pool.emplace_back([&work] { work(false); });
    // Leaving this scope joins every jthread, so `failure` is read only after all workers have
    // stopped.
    work(true);
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

std::string pieces_verb(Piece::Kind kind) {
  // Copy is never passed here. Only the converting kind names the stage.
  return kind == Piece::Kind::Quantize ? "quantizing" : "decoding";
}

// Writes the planned checkpoint: its header, then every window.
Result<CheckpointSummary> write_checkpoint(const fs::path& input_path, const fs::path& output_path,
                                           std::string_view input_name,
                                           std::string_view output_name, std::uint64_t threads,
                                           const std::atomic<bool>* interrupt, Progress& progress,
                                           Piece::Kind converting, const auto& make_plan) {
  // Steps must run in this order: open the named files, read the header, plan, lay out, format the
  // header, then write. lay_out_safetensors must run before the header is formatted and before
  // writing, because both use each output's begin and end.
  OutputFiles outputs;
  const FileArgument inputs[] = {{.name = input_name, .path = input_path}};
  const FileArgument written[] = {{.name = output_name, .path = output_path, .positioned = true}};
  if (auto opened = outputs.open(inputs, written); !opened) return std::unexpected(opened.error());
  progress.stage("reading " + quarn_io::printable_text(input_path.string()));
  auto source = InputFile::open(input_path);
  if (!source) return std::unexpected(source.error());
  auto header = input(quarn_io::read_safetensors_header(input_path));
  if (!header) return std::unexpected(header.error());
  Result<Plan> plan = make_plan(*header);
  if (!plan) return std::unexpected(plan.error());
  if (auto laid_out = input(quarn_io::lay_out_safetensors(plan->outputs, output_path.string()));
      !laid_out) {
    return std::unexpected(laid_out.error());
  }
  auto prefix = input(
      quarn_io::format_safetensors_header(plan->outputs, plan->metadata, output_path.string()));
  if (!prefix) return std::unexpected(prefix.error());
  // The last output ends the data section, and with no outputs the file is just the header prefix.
  const std::uint64_t data_size = plan->outputs.empty() ? 0 : plan->outputs.back().end;
  const std::uint64_t output_size = prefix->size() + data_size;
  const std::vector<Window> windows = windows_of(*plan);

  // The callback captures the plan, header, input file, prefix and windows by reference. All of
  // these stay alive until commit returns below.
  outputs.add_positioned(
      output_path, "writing " + quarn_io::printable_text(output_path.string()), output_size,
      [&](int fd) -> Result<void> {
        // The header goes at offset 0, and the tensor data is written after it at prefix->size().
        if (const int error = write_at(fd, std::as_bytes(std::span(*prefix)), 0); error != 0) {
          return std::unexpected(Error::cannot_write(output_path.string(), error));
        }
        const Writer writer(*plan, *header, *source, prefix->size(), fd);
        return run_windows(*plan, windows, writer, threads, interrupt, output_path, progress,
                           pieces_verb(converting));
      });
  if (auto committed = outputs.commit(progress); !committed) {
    return std::unexpected(committed.error());
  }
  // Copied tensors count once each, while converted tensors also add their value counts to
  // `values`.
  CheckpointSummary summary{.input_bytes = header->data_start + header->data_size,
                            .output_bytes = output_size};
  for (const Piece& piece : plan->pieces) {
    if (piece.kind == Piece::Kind::Copy) {
      ++summary.copied;
    } else {
      ++summary.converted;
      summary.values += piece.count;
    }
  }
  return summary;
}

Error input_fault(const fs::path& input, std::string pointer, std::string reason) {
  return Error::at(ErrorKind::Input, input.string(), std::move(pointer), std::move(reason));
}

Piece copy_piece(const SafetensorsTensor& tensor, std::vector<SafetensorsTensor>& outputs) {
  outputs.push_back({.name = tensor.name, .dtype = tensor.dtype, .shape = tensor.shape});
  // A copy piece works in bytes: its window is WINDOW_BYTES and its count is the tensor's byte
  // length in the input.
  return {.kind = Piece::Kind::Copy,
          .source = &tensor,
          .output = outputs.size() - 1,
          .window = WINDOW_BYTES,
          .count = tensor.end - tensor.begin};
}

Result<Plan> quantize_plan(const SafetensorsHeader& header, const fs::path& input,
                           const QuantizeCheckpointOptions& options) {
  // An input already carrying any F143 record is refused, which also keeps the emplace calls below
  // from silently keeping an old value.
  for (const std::string_view key :
       {CHECKPOINT_FORMAT_KEY, CHECKPOINT_VERSION_KEY, CHECKPOINT_BLOCK_SIZE_KEY}) {
    if (!header.metadata.contains(std::string(key))) continue;
    return std::unexpected(input_fault(input, metadata_pointer(key),
                                       key == CHECKPOINT_FORMAT_KEY
                                           ? "the checkpoint is quantized already"
                                           : "a record of quantized checkpoints is set already"));
  }
  std::set<std::string_view> names;
  for (const auto& tensor : header.tensors) names.insert(tensor.name);
  Plan plan{.metadata = header.metadata, .block_size = options.block_size};
  plan.metadata.emplace(CHECKPOINT_FORMAT_KEY, CHECKPOINT_FORMAT);
  plan.metadata.emplace(CHECKPOINT_VERSION_KEY, CHECKPOINT_VERSION);
  plan.metadata.emplace(CHECKPOINT_BLOCK_SIZE_KEY, std::to_string(options.block_size));
  for (const auto& tensor : header.tensors) {
    // A tensor is quantized when it has a float dtype, is not excluded, and either matches an
    // include pattern or has rank 2 or more when no pattern is given. For example, a 1-D F32 bias
    // is copied by default.
    const bool selected = is_float(tensor.dtype) &&
                          (options.include.empty() ? tensor.shape.size() >= 2
                                                   : matches_any(options.include, tensor.name)) &&
                          !matches_any(options.exclude, tensor.name);
    if (!selected) {
      plan.pieces.push_back(copy_piece(tensor, plan.outputs));
      continue;
    }
    std::string scales_name = tensor.name + std::string(F143_SCALES_SUFFIX);
    // A generated scales name must not collide with any existing input tensor, or the output would
    // hold two tensors with one name.
    if (names.contains(scales_name)) {
      return std::unexpected(
          input_fault(input, tensor_pointer(scales_name),
                      fmt::format("the name is taken: the scales of tensor {} would need it",
                                  quarn_io::quoted_text(tensor.name))));
    }
    const std::string dtype_key = std::string(CHECKPOINT_DTYPE_KEY_PREFIX) + tensor.name;
    if (header.metadata.contains(dtype_key)) {
      return std::unexpected(input_fault(input, metadata_pointer(dtype_key),
                                         "a record of quantized checkpoints is set already"));
    }
    // The original dtype is recorded per tensor, so decoding can restore it without an override.
    plan.metadata.emplace(dtype_key, quarn_io::dtype_name(tensor.dtype));
    const std::uint64_t count = element_count(tensor);
    // Codes keep the tensor's shape with one U8 each, and the scales form a 1-D I8 tensor with one
    // entry per block. The two indices below refer to these two entries.
    plan.outputs.push_back(
        {.name = tensor.name, .dtype = SafetensorsDtype::U8, .shape = tensor.shape});
    plan.outputs.push_back({.name = std::move(scales_name),
                            .dtype = SafetensorsDtype::I8,
                            .shape = {blocked::f143_block_count(count, options.block_size)}});
    plan.pieces.push_back(
        {.kind = Piece::Kind::Quantize,
         .source = &tensor,
         .output = plan.outputs.size() - 2,
         .output_scales = plan.outputs.size() - 1,
         .values_dtype = tensor.dtype,
         .window = values_per_window(options.block_size, quarn_io::element_bytes(tensor.dtype)),
         .count = count});
  }
  return plan;
}

// The block size a quantized checkpoint records.
Result<std::size_t> recorded_block_size(const SafetensorsHeader& header, const fs::path& input) {
  const auto format = header.metadata.find(std::string(CHECKPOINT_FORMAT_KEY));
  // Both the format and the version must match exactly; any other value is refused before the
  // block size is read.
  if (format == header.metadata.end() || format->second != CHECKPOINT_FORMAT) {
    return std::unexpected(
        input_fault(input, "/__metadata__",
                    fmt::format("not an F143-quantized checkpoint: no \"{}\": \"{}\" record",
                                CHECKPOINT_FORMAT_KEY, CHECKPOINT_FORMAT)));
  }
  const auto version = header.metadata.find(std::string(CHECKPOINT_VERSION_KEY));
  if (version == header.metadata.end() || version->second != CHECKPOINT_VERSION) {
    return std::unexpected(input_fault(
        input, metadata_pointer(CHECKPOINT_VERSION_KEY),
        fmt::format("{} is not a version this reader knows ({})",
                    version == header.metadata.end() ? "no version"
                                                     : quarn_io::quoted_text(version->second),
                    CHECKPOINT_VERSION)));
  }
  const auto block = header.metadata.find(std::string(CHECKPOINT_BLOCK_SIZE_KEY));
  std::string_view text;
  if (block != header.metadata.end()) text = block->second;
  std::uint64_t value = 0;
  // A missing key leaves `text` empty, which from_chars rejects. The whole string must parse, so
  // "64x" fails on its end check, and the value must lie within the option's range.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const auto& spec = option::CHECKPOINT_BLOCK_SIZE;
  if (error != std::errc{} || end != text.data() + text.size() || value < spec.min ||
      value > spec.max) {
    return std::unexpected(input_fault(
        input, metadata_pointer(CHECKPOINT_BLOCK_SIZE_KEY),
        fmt::format("{} is not a block size from {}",
                    block == header.metadata.end() ? "no block size" : quarn_io::quoted_text(text),
                    range_text(spec))));
  }
  return static_cast<std::size_t>(value);
}

Result<Plan> dequantize_plan(const SafetensorsHeader& header, const fs::path& input,
                             const DequantizeCheckpointOptions& options) {
  const auto block_size = recorded_block_size(header, input);
  if (!block_size) return std::unexpected(block_size.error());
  // Keys are views of the header's own tensor names, valid while `header` lives. With duplicate
  // names, the first one is kept.
  std::map<std::string_view, const SafetensorsTensor*> by_name;
  for (const auto& tensor : header.tensors) by_name.emplace(tensor.name, &tensor);

  // The quantized tensors, by the name of their codes, and the dtype each had.
  std::map<std::string_view, SafetensorsDtype> quantized;
  std::set<std::string_view> scales;
  Plan plan{.block_size = *block_size};
  // The three checkpoint records are dropped, other metadata is carried over, and each dtype
  // record is validated against its codes and scales tensors. The output therefore carries no F143
  // records.
  for (const auto& [key, value] : header.metadata) {
    if (key == CHECKPOINT_FORMAT_KEY || key == CHECKPOINT_VERSION_KEY ||
        key == CHECKPOINT_BLOCK_SIZE_KEY) {
      continue;
    }
    if (!key.starts_with(CHECKPOINT_DTYPE_KEY_PREFIX)) {
      plan.metadata.emplace(key, value);
      continue;
    }
    // The tensor name is whatever follows the prefix. The view points into the header's metadata
    // key.
    const std::string_view name = std::string_view(key).substr(CHECKPOINT_DTYPE_KEY_PREFIX.size());
    const auto dtype = quarn_io::parse_dtype(value);
    if (!dtype || !is_float(*dtype)) {
      return std::unexpected(
          input_fault(input, metadata_pointer(key),
                      fmt::format("{} is not a dtype F143 codes decode to (F32, F16 or BF16)",
                                  quarn_io::quoted_text(value))));
    }
    const auto codes = by_name.find(name);
    if (codes == by_name.end() || codes->second->dtype != SafetensorsDtype::U8) {
      return std::unexpected(
          input_fault(input, metadata_pointer(key),
                      fmt::format("no U8 tensor {} holds the codes this record names",
                                  quarn_io::quoted_text(name))));
    }
    const std::string scales_name = std::string(name) + std::string(F143_SCALES_SUFFIX);
    const auto scale_tensor = by_name.find(scales_name);
    const std::uint64_t blocks =
        blocked::f143_block_count(element_count(*codes->second), *block_size);
    // The scales must be I8 with shape exactly [blocks], where blocks comes from the codes' value
    // count and the recorded block size.
    if (scale_tensor == by_name.end() || scale_tensor->second->dtype != SafetensorsDtype::I8 ||
        scale_tensor->second->shape != std::vector<std::uint64_t>{blocks}) {
      return std::unexpected(
          input_fault(input, tensor_pointer(scales_name),
                      fmt::format("the scales of tensor {} must be an I8 tensor of shape [{}]",
                                  quarn_io::quoted_text(name), blocks)));
    }
    quantized.emplace(name, *dtype);
    scales.insert(scale_tensor->first);
  }
  for (const auto& tensor : header.tensors) {
    // Only scales tensors claimed by a dtype record are dropped. A tensor that merely ends in the
    // scales suffix is still copied.
    if (scales.contains(tensor.name)) continue;
    const auto recorded = quantized.find(tensor.name);
    if (recorded == quantized.end()) {
      plan.pieces.push_back(copy_piece(tensor, plan.outputs));
      continue;
    }
    // The caller's dtype, checked to be a float type earlier, overrides the recorded one for every
    // decoded tensor.
    const SafetensorsDtype dtype = options.dtype.value_or(recorded->second);
    plan.outputs.push_back({.name = tensor.name, .dtype = dtype, .shape = tensor.shape});
    plan.pieces.push_back(
        {.kind = Piece::Kind::Dequantize,
         .source = &tensor,
         .source_scales = by_name.at(tensor.name + std::string(F143_SCALES_SUFFIX)),
         .output = plan.outputs.size() - 1,
         .values_dtype = dtype,
         .window = values_per_window(*block_size, quarn_io::element_bytes(dtype)),
         .count = element_count(tensor)});
  }
  return plan;
}

}  // namespace

Result<CheckpointSummary> quantize_checkpoint(const fs::path& input, const fs::path& output,
                                              const QuantizeCheckpointOptions& options,
                                              Progress& progress) {
  // The block size is checked before any file is opened, so a bad option fails without touching
  // the input or output.
  if (auto checked = check_unsigned(option::CHECKPOINT_BLOCK_SIZE, options.block_size,
                                    std::to_string(options.block_size));
      !checked) {
    return std::unexpected(checked.error());
  }
  return write_checkpoint(
      input, output, options.input_name, options.output_name, options.threads, options.interrupt,
      progress, Piece::Kind::Quantize,
      [&](const SafetensorsHeader& header) { return quantize_plan(header, input, options); });
}

Result<CheckpointSummary> dequantize_checkpoint(const fs::path& input, const fs::path& output,
                                                const DequantizeCheckpointOptions& options,
                                                Progress& progress) {
  // A non-float override is refused as a usage error before any file is opened.
  if (options.dtype && !is_float(*options.dtype)) {
    return std::unexpected(
        Error::usage(fmt::format("{} is not a dtype F143 codes decode to (F32, F16 or BF16)",
                                 quarn_io::dtype_name(*options.dtype))));
  }
  return write_checkpoint(
      input, output, options.input_name, options.output_name, options.threads, options.interrupt,
      progress, Piece::Kind::Dequantize,
      [&](const SafetensorsHeader& header) { return dequantize_plan(header, input, options); });
}

}  // namespace quarn_ops
