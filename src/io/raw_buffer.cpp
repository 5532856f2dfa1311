/*
 * Reads a whole binary file, or chosen byte ranges of one joined end to end, reports a file's
 * size, and writes a byte span over a file. Failures come back as an Error holding the file name,
 * an empty pointer and a short message.
 */
#include "quarn/io/raw_buffer.hpp"

#include <fstream>
#include <new>
#include <string>

#include "quarn/arithmetic.hpp"

namespace quarn_io {

Result<std::vector<std::uint8_t>> read_raw_buffer(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::error_code error;
  // The size comes from the file system, not the stream, so the buffer is sized before any read. A
  // file that shrinks before the read fails as a short read.
  const std::uint64_t size = std::filesystem::file_size(file, error);
  if (!in || error) return std::unexpected(Error(file.string(), "", "cannot open file"));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return std::unexpected(Error(file.string(), "", "cannot read file"));
  }
  return bytes;
}

Result<std::uint64_t> raw_buffer_size(const std::filesystem::path& file) {
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(file, error);
  if (error) return std::unexpected(Error(file.string(), "", "cannot open file"));
  return size;
}

Result<std::vector<std::uint8_t>> read_raw_ranges(
    const std::filesystem::path& file, std::span<const quarn::Range<std::uint64_t>> ranges) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(Error(file.string(), "", "cannot open file"));
  std::uint64_t total = 0;
  // The first pass sums the sizes so that one buffer is allocated. Overflow throws instead of
  // returning an Error.
  for (const auto& range : ranges) {
    const auto sum = quarn::checked_add(total, range.size());
    // More bytes than memory can hold.
    if (!sum) throw std::bad_alloc();
    total = *sum;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(total));
  std::size_t at = 0;
  for (const auto& range : ranges) {
    // Ranges are copied in span order, each after the previous one, so ranges of 4 and 2 bytes
    // fill bytes 0–3 and 4–5 whatever their file offsets.
    in.seekg(static_cast<std::streamoff>(range.start));
    if (!in.read(reinterpret_cast<char*>(bytes.data() + at),
                 static_cast<std::streamsize>(range.size()))) {
      return std::unexpected(Error(file.string(), "", "cannot read file"));
    }
    at += static_cast<std::size_t>(range.size());
  }
  return bytes;
}

Result<void> write_raw_buffer(const std::filesystem::path& file,
                              std::span<const std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(Error(file.string(), "", "cannot open file for writing"));
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes, so a failure during the final write still shows in the check below.
  out.close();
  if (!out) return std::unexpected(Error(file.string(), "", "cannot write file"));
  return {};
}

}  // namespace quarn_io
