#include "quarn/io/raw_buffer.hpp"

#include <fstream>
#include <string>

namespace quarn_io {

Result<std::vector<std::uint8_t>> read_raw_buffer(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(file, error);
  if (!in || error) return std::unexpected(Error(file.string(), "", "cannot open file"));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return std::unexpected(Error(file.string(), "", "cannot read file"));
  }
  return bytes;
}

Result<void> write_raw_buffer(const std::filesystem::path& file,
                              std::span<const std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(Error(file.string(), "", "cannot open file for writing"));
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return std::unexpected(Error(file.string(), "", "cannot write file"));
  return {};
}

}  // namespace quarn_io
