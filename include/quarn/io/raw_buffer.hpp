#pragma once

// The device's host result buffer as a file: its bytes exactly as the device wrote them (cycle
// words little-endian), with no header.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "quarn/io/error.hpp"
#include "quarn/range.hpp"

namespace quarn_io {

// Fails with "cannot open file" or "cannot read file".
[[nodiscard]] Result<std::vector<std::uint8_t>> read_raw_buffer(const std::filesystem::path& file);

// The size of `file` in bytes. Fails with "cannot open file".
[[nodiscard]] Result<std::uint64_t> raw_buffer_size(const std::filesystem::path& file);

// The bytes of each of `ranges` of `file`, one range after another: a large buffer read only where
// it is needed. Fails with "cannot open file", or "cannot read file" for a range past its end.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_raw_ranges(
    const std::filesystem::path& file, std::span<const quarn::Range<std::uint64_t>> ranges);

// Fails with "cannot open file for writing" or "cannot write file".
[[nodiscard]] Result<void> write_raw_buffer(const std::filesystem::path& file,
                                            std::span<const std::uint8_t> bytes);

}  // namespace quarn_io
