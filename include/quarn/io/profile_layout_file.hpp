#pragma once

// The "quarn.profile-layout" file: where each profiled tile's cycle words lie in the host
// result buffer, and the steps they measure. It reads and writes as records (`ProfileLayout`) or
// as columns (`ColumnarProfileLayout`) with the same bytes and the same messages; the columnar
// functions never build a `ProfileStep`, and the record functions convert one tile at a time.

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

[[nodiscard]] Result<quarn_runtime::ColumnarProfileLayout> read_columnar_profile_layout(
    const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<quarn_runtime::ColumnarProfileLayout> parse_columnar_profile_layout(
    std::string_view text, std::string_view file_name);
// Throws std::logic_error when a tile's step table is null.
[[nodiscard]] Result<void> write_profile_layout(const std::filesystem::path& file,
                                                const quarn_runtime::ColumnarProfileLayout& model);
void write_profile_layout(std::ostream& out, const quarn_runtime::ColumnarProfileLayout& model);

}  // namespace quarn_io
