#pragma once

// The "quarn.semantic-regions" file: named phase ranges that tag profile steps.

#include <filesystem>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "quarn/io/error.hpp"
#include "quarn/runtime/profile/semantic_regions.hpp"

namespace quarn_io {

[[nodiscard]] Result<std::vector<quarn_runtime::StaticProfileRegion>> read_semantic_regions(
    const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<std::vector<quarn_runtime::StaticProfileRegion>> parse_semantic_regions(
    std::string_view text, std::string_view file_name);
[[nodiscard]] Result<void> write_semantic_regions(
    const std::filesystem::path& file,
    const std::vector<quarn_runtime::StaticProfileRegion>& model);
void write_semantic_regions(std::ostream& out,
                            const std::vector<quarn_runtime::StaticProfileRegion>& model);

}  // namespace quarn_io
