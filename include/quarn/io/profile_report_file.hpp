#pragma once

// The "quarn.profile-report" file: the decoded cycle samples of every profiled tile. It reads and
// writes as records (`ProfileReport`) or as columns (`ColumnarProfileReport`) with the same bytes
// and the same messages. The columnar reader builds one table per tile, one row per sample, and
// sample columns that refer to it; the columnar writer writes each sample's row in place. The
// record functions convert one tile at a time.

#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "quarn/io/error.hpp"
#include "quarn/package.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"

namespace quarn_io {

[[nodiscard]] Result<quarn_package::ProfileReport> read_profile_report(
    const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<quarn_package::ProfileReport> parse_profile_report(std::string_view text,
                                                                        std::string_view file_name);
[[nodiscard]] Result<void> write_profile_report(const std::filesystem::path& file,
                                                const quarn_package::ProfileReport& model);
void write_profile_report(std::ostream& out, const quarn_package::ProfileReport& model);

[[nodiscard]] Result<quarn_runtime::ColumnarProfileReport> read_columnar_profile_report(
    const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<quarn_runtime::ColumnarProfileReport> parse_columnar_profile_report(
    std::string_view text, std::string_view file_name);
// Throws std::logic_error when a tile's sample columns differ in length or a sample's row is not a
// row of its tile's table.
[[nodiscard]] Result<void> write_profile_report(const std::filesystem::path& file,
                                                const quarn_runtime::ColumnarProfileReport& model);
void write_profile_report(std::ostream& out, const quarn_runtime::ColumnarProfileReport& model);

}  // namespace quarn_io
