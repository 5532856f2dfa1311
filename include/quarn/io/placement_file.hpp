#pragma once

// The "quarn.executable-placement" and "quarn.data-placement" files: where the placement planners
// put executable code and static data, per tile. A tile entry holds the region base the planner
// found, the objects it packed, or both, as the caller asked.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

#include "quarn/io/error.hpp"
#include "quarn/runtime/placement/executable_placement.hpp"
#include "quarn/runtime/placement/gap_packing.hpp"

namespace quarn_io {

struct TileExecutablePlacement {
  std::uint16_t tile{};
  std::optional<std::uint32_t> base;
  std::optional<quarn_runtime::PackedExecutableObjects> packed;

  friend bool operator==(const TileExecutablePlacement&, const TileExecutablePlacement&) = default;
};

struct ExecutablePlacement {
  std::uint32_t runtime_end{};
  // One base free on every tile at once, when the caller asked for it.
  std::optional<std::uint32_t> common_base;
  std::vector<TileExecutablePlacement> tiles;

  friend bool operator==(const ExecutablePlacement&, const ExecutablePlacement&) = default;
};

struct TileDataPlacement {
  std::uint16_t tile{};
  std::optional<std::uint32_t> base;
  std::optional<quarn_runtime::PackedObjects> packed;

  friend bool operator==(const TileDataPlacement&, const TileDataPlacement&) = default;
};

struct DataPlacement {
  std::uint32_t runtime_end{};
  std::vector<TileDataPlacement> tiles;

  friend bool operator==(const DataPlacement&, const DataPlacement&) = default;
};

std::ostream& operator<<(std::ostream& out, const ExecutablePlacement& placement);
std::ostream& operator<<(std::ostream& out, const DataPlacement& placement);

[[nodiscard]] Result<ExecutablePlacement> read_executable_placement(
    const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<ExecutablePlacement> parse_executable_placement(std::string_view text,
                                                                     std::string_view file_name);
[[nodiscard]] Result<void> write_executable_placement(const std::filesystem::path& file,
                                                      const ExecutablePlacement& model);
void write_executable_placement(std::ostream& out, const ExecutablePlacement& model);

[[nodiscard]] Result<DataPlacement> read_data_placement(const std::filesystem::path& file);
[[nodiscard]] Result<DataPlacement> parse_data_placement(std::string_view text,
                                                         std::string_view file_name);
[[nodiscard]] Result<void> write_data_placement(const std::filesystem::path& file,
                                                const DataPlacement& model);
void write_data_placement(std::ostream& out, const DataPlacement& model);

}  // namespace quarn_io
