#pragma once

// safetensors checkpoints: an 8-byte little-endian header length N, N bytes of a JSON object, then
// the data. The object maps each tensor's name to its "dtype", "shape" and "data_offsets" (a
// half-open byte range [begin, end) counted from the start of the data), and may hold a
// "__metadata__" object of string values. Reading is strict and reads only the header: a header
// length past the file or past SAFETENSORS_MAX_HEADER_BYTES, malformed or non-UTF-8 JSON, a
// duplicate or unknown key, an unknown dtype, a shape whose byte size does not fit 64 bits or is
// not `end - begin`, ranges that overlap, leave a gap, or do not end exactly at the end of the file
// are errors naming the file and, where one is at fault, the tensor (as a JSON pointer to its
// entry), never a partial header. The data itself is read by the caller through the ranges.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/io/error.hpp"

namespace quarn_io {

// The element types of the format, named as its headers name them.
enum class SafetensorsDtype {
  BOOL,
  U8,
  I8,
  F8_E5M2,
  F8_E4M3,
  I16,
  U16,
  F16,
  BF16,
  I32,
  U32,
  F32,
  F64,
  I64,
  U64,
};

// "F32", "BF16", ...
[[nodiscard]] std::string_view dtype_name(SafetensorsDtype dtype) noexcept;
[[nodiscard]] std::optional<SafetensorsDtype> parse_dtype(std::string_view name) noexcept;
[[nodiscard]] std::size_t element_bytes(SafetensorsDtype dtype) noexcept;

struct SafetensorsTensor {
  std::string name;
  SafetensorsDtype dtype = SafetensorsDtype::F32;
  std::vector<std::uint64_t> shape;
  // The tensor's bytes, relative to the start of the data.
  std::uint64_t begin = 0;
  std::uint64_t end = 0;

  friend bool operator==(const SafetensorsTensor&, const SafetensorsTensor&) = default;
};

struct SafetensorsHeader {
  // In data order (ascending `begin`; zero-byte tensors by name among those at the same offset):
  // together their ranges cover [0, data_size) without gaps or overlaps.
  std::vector<SafetensorsTensor> tensors;
  std::map<std::string, std::string> metadata;
  // Where the data starts in the file (8 + N) and how many bytes it holds.
  std::uint64_t data_start = 0;
  std::uint64_t data_size = 0;

  friend bool operator==(const SafetensorsHeader&, const SafetensorsHeader&) = default;
};

std::ostream& operator<<(std::ostream& out, SafetensorsDtype dtype);
std::ostream& operator<<(std::ostream& out, const SafetensorsTensor& tensor);
std::ostream& operator<<(std::ostream& out, const SafetensorsHeader& header);

// The largest JSON header read.
inline constexpr std::uint64_t SAFETENSORS_MAX_HEADER_BYTES = 100'000'000;

// Reads the header of `file` and checks it against the file's size.
[[nodiscard]] Result<SafetensorsHeader> read_safetensors_header(const std::filesystem::path& file);

// The same checks on the leading bytes of a file of `file_size` bytes: `prefix` holds at least the
// 8-byte length and the N header bytes it announces (more is ignored); `file_name` names the file
// in messages.
[[nodiscard]] Result<SafetensorsHeader> parse_safetensors_header(std::span<const std::byte> prefix,
                                                                 std::uint64_t file_size,
                                                                 std::string_view file_name);

// How messages name a tensor's entry (or a metadata key under "/__metadata__"): the JSON pointer
// "/{name}", '~' and '/' escaped as pointers escape them.
[[nodiscard]] std::string safetensors_pointer(std::string_view name);

// The number of bytes of a tensor of `dtype` and `shape`, or nothing when it does not fit 64 bits.
[[nodiscard]] std::optional<std::uint64_t> tensor_bytes(SafetensorsDtype dtype,
                                                        std::span<const std::uint64_t> shape);

// Gives `tensors` consecutive ranges from 0 in the order given, each `tensor_bytes` long.
// Fails with "{name}: its size in bytes does not fit 64 bits" when a size or the sum overflows.
[[nodiscard]] Result<void> lay_out_safetensors(std::span<SafetensorsTensor> tensors,
                                               std::string_view file_name);

// The leading bytes of a file holding `tensors` (whose ranges must cover the data as a reader
// requires: refused otherwise, as the reader would refuse the file) and `metadata` (omitted when
// empty): the 8-byte length and the JSON header, padded with spaces so that the data starts at a
// multiple of 8 bytes. Names and metadata are escaped as JSON requires; they must be valid UTF-8.
[[nodiscard]] Result<std::string> format_safetensors_header(
    std::span<const SafetensorsTensor> tensors, const std::map<std::string, std::string>& metadata,
    std::string_view file_name);

}  // namespace quarn_io
