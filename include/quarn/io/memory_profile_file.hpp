#pragma once

// The "quarn.memory-profile" file: the allocator's view of every tile's memory.

#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "quarn/io/error.hpp"
#include "quarn/package.hpp"

namespace quarn_io {

[[nodiscard]] Result<quarn_package::memory_profile::MemoryProfile> read_memory_profile(
    const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<quarn_package::memory_profile::MemoryProfile> parse_memory_profile(
    std::string_view text, std::string_view file_name);
[[nodiscard]] Result<void> write_memory_profile(
    const std::filesystem::path& file, const quarn_package::memory_profile::MemoryProfile& model);
void write_memory_profile(std::ostream& out,
                          const quarn_package::memory_profile::MemoryProfile& model);

}  // namespace quarn_io
