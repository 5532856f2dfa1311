#pragma once

// The "quarn.profile-steps" file: the profile of each tile program at one granularity, its steps
// and the timestamp points of each lowered step.
//
// The file reads and writes as records (`ProfileStepsFile`) or as columns
// (`ColumnarProfileStepsFile`, each tile's steps a `ProfileTable`), with the same bytes and the
// same messages. The columnar reader builds each table straight from the text and the columnar
// writer writes straight from the rows, so a whole chip's profile is never held as records; the
// record functions convert one tile at a time.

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

struct ColumnarTileProfileSteps {
  std::uint16_t tile{};
  quarn_runtime::ProfileStepsTable profile;

  friend bool operator==(const ColumnarTileProfileSteps&,
                         const ColumnarTileProfileSteps&) = default;
};

// A `ProfileStepsFile` whose tiles hold their steps as tables.
struct ColumnarProfileStepsFile {
  quarn_runtime::ProfileGranularity granularity{};
  std::vector<ColumnarTileProfileSteps> tiles;  // one per tile program, in the programs' order

  // The same file as records, and a file's records as columns.
  [[nodiscard]] ProfileStepsFile records() const;
  [[nodiscard]] static ColumnarProfileStepsFile from_records(const ProfileStepsFile& file);

  friend bool operator==(const ColumnarProfileStepsFile&,
                         const ColumnarProfileStepsFile&) = default;
};

std::ostream& operator<<(std::ostream& out, const ColumnarProfileStepsFile& file);

[[nodiscard]] Result<ProfileStepsFile> read_profile_steps(const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<ProfileStepsFile> parse_profile_steps(std::string_view text,
                                                           std::string_view file_name);
[[nodiscard]] Result<void> write_profile_steps(const std::filesystem::path& file,
                                               const ProfileStepsFile& model);
void write_profile_steps(std::ostream& out, const ProfileStepsFile& model);

[[nodiscard]] Result<ColumnarProfileStepsFile> read_columnar_profile_steps(
    const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<ColumnarProfileStepsFile> parse_columnar_profile_steps(
    std::string_view text, std::string_view file_name);
[[nodiscard]] Result<void> write_profile_steps(const std::filesystem::path& file,
                                               const ColumnarProfileStepsFile& model);
void write_profile_steps(std::ostream& out, const ColumnarProfileStepsFile& model);

}  // namespace quarn_io
