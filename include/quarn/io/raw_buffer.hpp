#pragma once

// The device's host result buffer as a file: its bytes exactly as the device wrote them (cycle
// words little-endian), with no header.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "quarn/io/error.hpp"

namespace quarn_io {

// Fails with "cannot open file" or "cannot read file".
[[nodiscard]] Result<std::vector<std::uint8_t>> read_raw_buffer(const std::filesystem::path& file);

// Fails with "cannot open file for writing" or "cannot write file".
[[nodiscard]] Result<void> write_raw_buffer(const std::filesystem::path& file,
                                            std::span<const std::uint8_t> bytes);

}  // namespace quarn_io
