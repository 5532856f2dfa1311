#pragma once

// The "quarn.profile-summary" file: where a decoded profile's cycles went, per semantic region,
// kernel, tile and phase, as `quarn profile-summary --json` writes it.

#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "quarn/io/error.hpp"
#include "quarn/runtime/profile/profile_summary.hpp"

namespace quarn_io {

[[nodiscard]] Result<quarn_runtime::ProfileSummary> read_profile_summary(
    const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<quarn_runtime::ProfileSummary> parse_profile_summary(
    std::string_view text, std::string_view file_name);
[[nodiscard]] Result<void> write_profile_summary(const std::filesystem::path& file,
                                                 const quarn_runtime::ProfileSummary& model);
void write_profile_summary(std::ostream& out, const quarn_runtime::ProfileSummary& model);

}  // namespace quarn_io
