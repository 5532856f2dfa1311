#pragma once

// The "quarn.profile-report" file: the decoded cycle samples of every profiled tile.

#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "quarn/io/error.hpp"
#include "quarn/package.hpp"

namespace quarn_io {

[[nodiscard]] Result<quarn_package::ProfileReport> read_profile_report(
    const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<quarn_package::ProfileReport> parse_profile_report(std::string_view text,
                                                                        std::string_view file_name);
[[nodiscard]] Result<void> write_profile_report(const std::filesystem::path& file,
                                                const quarn_package::ProfileReport& model);
void write_profile_report(std::ostream& out, const quarn_package::ProfileReport& model);

}  // namespace quarn_io
