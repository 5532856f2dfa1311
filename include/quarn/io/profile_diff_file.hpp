#pragma once

// The "quarn.profile-diff" file: two profiles of the same program compared, as
// `quarn profile-diff --json` writes it. Each change is written with its signed difference and
// its percentage (null from 0 cycles), which follow from the cycles before and after; quarn writes
// this format and reads none.

#include <filesystem>
#include <iosfwd>

#include "quarn/io/error.hpp"
#include "quarn/runtime/profile/profile_diff.hpp"

namespace quarn_io {

[[nodiscard]] Result<void> write_profile_diff(const std::filesystem::path& file,
                                              const quarn_runtime::ProfileDiff& model);
void write_profile_diff(std::ostream& out, const quarn_runtime::ProfileDiff& model);

}  // namespace quarn_io
