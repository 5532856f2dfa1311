#pragma once

// The "quarn.profile-steps" file: the profile of each tile program at one granularity, its steps
// and the timestamp points of each lowered step.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "quarn/io/error.hpp"
#include "quarn/runtime/profile/profile_steps.hpp"

namespace quarn_io {

struct TileProfileSteps {
  std::uint16_t tile{};
  quarn_runtime::ProfileSteps profile;

  friend bool operator==(const TileProfileSteps&, const TileProfileSteps&) = default;
};

struct ProfileStepsFile {
  quarn_runtime::ProfileGranularity granularity{};
  std::vector<TileProfileSteps> tiles;  // one per tile program, in the programs' order

  friend bool operator==(const ProfileStepsFile&, const ProfileStepsFile&) = default;
};

std::ostream& operator<<(std::ostream& out, const ProfileStepsFile& file);

[[nodiscard]] Result<ProfileStepsFile> read_profile_steps(const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<ProfileStepsFile> parse_profile_steps(std::string_view text,
                                                           std::string_view file_name);
[[nodiscard]] Result<void> write_profile_steps(const std::filesystem::path& file,
                                               const ProfileStepsFile& model);
void write_profile_steps(std::ostream& out, const ProfileStepsFile& model);

}  // namespace quarn_io
