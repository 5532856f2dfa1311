#pragma once

// relocate, place-executables, place-data and validate: the tile-memory planners on a graph, as
// the command and the Python module run them.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn/io/placement_file.hpp"
#include "quarn/io/relocation_file.hpp"
#include "quarn/ops/error.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"

namespace quarn_ops {

// Fails, as a reader fails on a number out of range, at "/schedule/tile_count" of `name` when the
// schedule has more tiles than the device: "{n} is more than the 1472 tiles of the device".
[[nodiscard]] Result<void> check_graph(const quarn_runtime::ExecutableGraph& graph,
                                       std::string_view name);

// A graph file that `check_graph` accepts.
[[nodiscard]] Result<quarn_runtime::ExecutableGraph> read_graph(const std::filesystem::path& file);

struct RelocateOptions {
  std::uint64_t threads = 0;  // 0: every hardware thread
  std::string graph_name = "graph";
  // When given and set, the relocation stops before its next move and is refused as
  // "{graph}: interrupted".
  const std::atomic<bool>* interrupt = nullptr;
};

// The relocation of `graph` (taken by value: the caller's is left as it was unless moved in).
// Refused as "{graph}: {planner's message}".
[[nodiscard]] Result<quarn_io::Relocation> relocate(
    quarn_runtime::ExecutableGraph graph,
    std::span<const quarn_runtime::ExecutableReservation> reservations,
    const RelocateOptions& options);

struct PlaceOptions {
  std::uint32_t size{};
  std::uint32_t runtime_end{};
  std::uint32_t alignment = 8;  // static data only
  std::optional<std::uint16_t> tile;
  std::string graph_name = "graph";
  // How the face spells the tile option in "{tile option} {t} is not a tile of the {n}-tile
  // schedule".
  std::string tile_option = "tile";
};

// One base free on every tile for `size` bytes of executable code, or on `options.tile` alone.
[[nodiscard]] Result<quarn_io::ExecutablePlacement> place_executables(
    const quarn_runtime::ExecutableGraph& graph, const PlaceOptions& options);

// Room for `size` bytes of static data on every tile, or on `options.tile` alone.
[[nodiscard]] Result<quarn_io::DataPlacement> place_data(
    const quarn_runtime::ExecutableGraph& graph, const PlaceOptions& options);

// The graph's allocations checked against each other; refused as "{graph}: {fault}".
[[nodiscard]] Result<void> validate(const quarn_runtime::ExecutableGraph& graph,
                                    std::string_view graph_name = "graph");

}  // namespace quarn_ops
