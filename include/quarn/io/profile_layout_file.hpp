#pragma once

// The "quarn.profile-layout" file: where each profiled tile's cycle words lie in the host
// result buffer, and the steps they measure.

#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "quarn/io/error.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"

namespace quarn_io {

[[nodiscard]] Result<quarn_runtime::ProfileLayout> read_profile_layout(
    const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<quarn_runtime::ProfileLayout> parse_profile_layout(std::string_view text,
                                                                        std::string_view file_name);
[[nodiscard]] Result<void> write_profile_layout(const std::filesystem::path& file,
                                                const quarn_runtime::ProfileLayout& model);
void write_profile_layout(std::ostream& out, const quarn_runtime::ProfileLayout& model);

}  // namespace quarn_io
