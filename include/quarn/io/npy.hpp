#pragma once

// NumPy .npy arrays of float32 (the values to quantize), uint8 (F143 codes) and int8 (F143 block
// scales), so that Python tools read and write them directly. Files are written in format version
// 1.0, C order, little-endian, with the header padded to 64 bytes as NumPy pads it; readers take
// versions 1.0 to 3.0. Reading is strict: a wrong magic, an unsupported version, a malformed
// header, another element type, Fortran order, a shape whose element count does not fit, and data
// shorter or longer than the shape are errors naming the file, never a partial array.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string_view>
#include <vector>

#include "quarn/io/error.hpp"

namespace quarn_io {

// An array in C order: `values` holds the product of `shape` elements (1 for a scalar).
template <class T>
struct NpyArray {
  std::vector<std::uint64_t> shape;
  std::vector<T> values;

  friend bool operator==(const NpyArray&, const NpyArray&) = default;
};

// The element types quarn reads and writes, and their NumPy descriptors: "<f4", "|u1", "|i1".
template <class T>
concept NpyElement =
    std::same_as<T, float> || std::same_as<T, std::uint8_t> || std::same_as<T, std::int8_t>;

template <NpyElement T>
[[nodiscard]] Result<NpyArray<T>> read_npy(const std::filesystem::path& file);

// The same checks on the bytes of a whole file; `file_name` only names it in messages.
template <NpyElement T>
[[nodiscard]] Result<NpyArray<T>> parse_npy(std::span<const std::byte> bytes,
                                            std::string_view file_name);

// Fails with "shape holds {} elements for {} values" when `shape` does not describe `values`.
template <NpyElement T>
[[nodiscard]] Result<void> write_npy(const std::filesystem::path& file,
                                     std::span<const std::uint64_t> shape,
                                     std::span<const T> values);

// REQUIRES: `shape` describes `values` (throws std::invalid_argument otherwise).
template <NpyElement T>
void write_npy(std::ostream& out, std::span<const std::uint64_t> shape, std::span<const T> values);

}  // namespace quarn_io
