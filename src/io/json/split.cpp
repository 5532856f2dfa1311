#include "io/json/split.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace quarn_io::json {

namespace {

// Deeper documents are read whole, so that the parser's own depth limit applies to them as one.
constexpr std::size_t MAX_SCAN_DEPTH = 256;
constexpr std::size_t BLOCK_BYTES = std::size_t{8} << 20;
constexpr std::string_view BYTE_ORDER_MARK = "\xef\xbb\xbf";

// Reads `size` bytes at `offset`; false when the file ends first or cannot be read.
bool read_exactly(int file, char* out, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const auto count = ::pread(file, out, size, static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    out += count;
    size -= static_cast<std::size_t>(count);
    offset += static_cast<std::uint64_t>(count);
  }
  return true;
}

// Follows strings and brackets through the blocks of a file, copying what lies outside the split
// arrays into the skeleton.
class Scanner {
 public:
  explicit Scanner(std::size_t batch_bytes) : batch_bytes_(batch_bytes) {}

  // Scans `size` bytes that start at file offset `base`; false on a bracket that closes nothing
  // or the other kind, or nesting deeper than the scan follows.
  bool scan(const char* data, std::size_t size, std::uint64_t base) {
    std::size_t i = 0;
    if (base == 0 && std::string_view(data, size).starts_with(BYTE_ORDER_MARK)) {
      i = BYTE_ORDER_MARK.size();
    }
    std::size_t copy_from = splitting() ? size : i;  // what is not split is copied
    for (; i < size; ++i) {
      if (in_string_) {
        if (escaped_) {
          escaped_ = false;
          continue;
        }
        // Most of a string is plain text: skip to its next quote or backslash.
        while (i < size && data[i] != '"' && data[i] != '\\') ++i;
        if (i == size) break;
        if (data[i] == '"') {
          in_string_ = false;
        } else if (++i == size) {
          escaped_ = true;  // the escaped byte starts the next block
        }
        continue;
      }
      switch (data[i]) {
        case '"':
          in_string_ = true;
          break;
        case '{':
          if (stack_.size() == MAX_SCAN_DEPTH) return false;
          stack_.push_back('{');
          break;
        case '[':
          if (stack_.size() == MAX_SCAN_DEPTH) return false;
          if (!splitting() && (stack_.size() == 1 || stack_.size() == 2) && stack_.front() == '{' &&
              stack_.back() == '{') {
            skeleton_.append(data + copy_from, i + 1 - copy_from);
            copy_from = size;
            const std::uint64_t begin = base + i + 1;
            arrays_.push_back({.skeleton_offset = skeleton_.size() - 1,
                               .begin = begin,
                               .batches = {{.offset = begin, .first_index = 0}}});
            split_level_ = stack_.size() + 1;
            commas_ = 0;
          }
          stack_.push_back('[');
          break;
        case '}':
          if (stack_.empty() || stack_.back() != '{') return false;
          stack_.pop_back();
          break;
        case ']':
          if (stack_.empty() || stack_.back() != '[') return false;
          if (splitting() && stack_.size() == split_level_) {
            arrays_.back().end = base + i;
            split_level_ = 0;
            copy_from = i;
          }
          stack_.pop_back();
          break;
        case ',':
          if (splitting() && stack_.size() == split_level_) {
            ++commas_;
            arrays_.back().separators = commas_;
            auto& batches = arrays_.back().batches;
            if (base + i - batches.back().offset >= batch_bytes_) {
              batches.push_back({.offset = base + i + 1, .first_index = commas_});
            }
          }
          break;
        default:
          break;
      }
    }
    if (copy_from < size) skeleton_.append(data + copy_from, size - copy_from);
    return true;
  }

  // Whether the text ended outside every string and bracket, with an array split.
  [[nodiscard]] bool complete() const { return !in_string_ && stack_.empty() && !arrays_.empty(); }

  std::string& skeleton() noexcept { return skeleton_; }
  std::vector<SplitArray>& arrays() noexcept { return arrays_; }

 private:
  [[nodiscard]] bool splitting() const noexcept { return split_level_ != 0; }

  std::size_t batch_bytes_;
  bool in_string_ = false;
  bool escaped_ = false;
  std::string stack_;            // '{' and '[' of the open containers
  std::size_t split_level_ = 0;  // the stack size inside the array being split, or 0
  std::size_t commas_ = 0;       // between the elements of that array so far
  std::string skeleton_;
  std::vector<SplitArray> arrays_;
};

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

SplitLimits& split_limits() noexcept {
  static SplitLimits limits;
  return limits;
}

std::atomic<std::uint64_t>& split_rereads() noexcept {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

std::optional<Skeleton> split_file(const std::filesystem::path& path) {
  const SplitLimits limits = split_limits();
  // Only a regular file is split, and only a regular file is opened here. Opening a named pipe
  // pairs with its writer, whether that writer is waiting already or comes later; the
  // whole-text reader, which opens the path next, would then wait forever for a second writer.
  // The open does not wait either, in case the path became a pipe since it was looked at.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::nullopt;
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) < limits.min_file_bytes) {
    return std::nullopt;
  }
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Scanner scanner(limits.batch_bytes);
  std::vector<char> block(BLOCK_BYTES);
  std::uint64_t offset = 0;
  for (;;) {
    const auto count = ::read(file.get(), block.data(), block.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    if (!scanner.scan(block.data(), static_cast<std::size_t>(count), offset)) return std::nullopt;
    offset += static_cast<std::uint64_t>(count);
  }
  if (!scanner.complete()) return std::nullopt;
  return Skeleton{.text = simdjson::padded_string(scanner.skeleton()),
                  .split = {.file = std::move(file), .arrays = std::move(scanner.arrays())}};
}

std::optional<simdjson::padded_string_view> BatchLoader::load(int file, const SplitArray& array,
                                                              std::size_t batch) {
  const std::uint64_t begin = array.batches[batch].offset;
  const std::uint64_t end =
      batch + 1 < array.batches.size() ? array.batches[batch + 1].offset - 1 : array.end;
  const auto size = static_cast<std::size_t>(end - begin);
  if (buffer_.size() < size + 2 + simdjson::SIMDJSON_PADDING) {
    buffer_.resize(size + 2 + simdjson::SIMDJSON_PADDING);
  }
  buffer_[0] = '[';
  if (!read_exactly(file, buffer_.data() + 1, size, begin)) return std::nullopt;
  buffer_[size + 1] = ']';
  return simdjson::padded_string_view(buffer_.data(), size + 2, buffer_.size());
}

}  // namespace quarn_io::json
