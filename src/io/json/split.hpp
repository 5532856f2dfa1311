#pragma once

// Large documents read in pieces. A whole-chip graph is hundreds of megabytes of JSON, nearly all
// of it in a few long arrays just below the root ("/schedule/phases", "/schedule/allocations",
// "/host_weights"). Parsing such a file in one piece holds its text and the parser's index of it
// (about as large again) beside the model being built, and every page of both is fresh memory.
//
// `split_file` scans the file once, in blocks, and keeps only its skeleton: the document with the
// contents of every array that is a member of the root object or of an object member of the root
// left out ("[]"). For each such array it records where its elements lie in the file, cut into
// batches of whole elements. The reader then parses the skeleton as usual, and whenever it reads
// one of those arrays it parses the file's batches instead, one at a time, in a buffer it reuses.
//
// The scan checks only brackets and strings. It gives up (and the caller reads the file whole)
// on anything it does not understand; the reader gives up the same way on any fault, so that
// every error is reported by the whole-file reader, with its usual line, column and pointer.

#include <simdjson.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quarn_io::json {

// Where one batch of an array's elements starts in the file, and the index of its first element.
struct SplitBatch {
  std::uint64_t offset = 0;
  std::size_t first_index = 0;
};

// An array left out of the skeleton: its "[" at `skeleton_offset` of the skeleton, its elements
// between `begin` and `end` of the file, and its batches, each ending where the next one starts
// (less the comma between them) or at `end`.
struct SplitArray {
  std::size_t skeleton_offset = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::vector<SplitBatch> batches;
  // The commas between its elements, so at most one element more than this; a reader reserves
  // room for them.
  std::size_t separators = 0;
};

// A file's descriptor, closed with the owner.
class FileHandle {
 public:
  explicit FileHandle(int descriptor = -1) noexcept : descriptor_(descriptor) {}
  FileHandle(FileHandle&& other) noexcept : descriptor_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  [[nodiscard]] int get() const noexcept { return descriptor_; }
  int release() noexcept {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
  }

 private:
  int descriptor_;
};

struct SplitDocument {
  FileHandle file;
  std::vector<SplitArray> arrays;  // in file order
};

struct SplitLimits {
  // Files smaller than this are read whole.
  std::uint64_t min_file_bytes = std::uint64_t{32} << 20;
  // A batch closes at the first element boundary after this many bytes.
  std::size_t batch_bytes = std::size_t{1} << 20;
};

// The limits `split_file` uses; tests lower them to split small files into tiny batches.
SplitLimits& split_limits() noexcept;

// How many split files this process has read again whole because reading them split failed (a
// broken file does); tests check that a sound file never is.
std::atomic<std::uint64_t>& split_rereads() noexcept;

// The skeleton of `path` (without a byte order mark) and where its arrays lie, or nothing when the
// file is small, cannot be read, or does not scan as balanced JSON.
struct Skeleton {
  simdjson::padded_string text;
  SplitDocument split;
};
[[nodiscard]] std::optional<Skeleton> split_file(const std::filesystem::path& path);

// Reads the batches of one array into a buffer that it reuses, as "[" elements "]".
class BatchLoader {
 public:
  // The text of `array`'s batch `batch`, valid until the next call; nothing when the file cannot be
  // read.
  std::optional<simdjson::padded_string_view> load(int file, const SplitArray& array,
                                                   std::size_t batch);

 private:
  std::vector<char> buffer_;
};

}  // namespace quarn_io::json
