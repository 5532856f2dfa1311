#pragma once

// The allocator's memory profile: for every tile of a schedule, the regions the allocator placed
// there with their byte ranges, live phases, a category ("home", "home_alias",
// "exchange_staging") and a human-readable name.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>

#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/threads.hpp"

namespace quarn_runtime {

using quarn_compiler::TileTensor;
using TileTensorHash = std::hash<TileTensor>;

// The display name of the first compute command (in phase and command order) producing each
// tensor on each tile. Used for lookups only.
using OutputNames = std::unordered_map<TileTensor, std::string, TileTensorHash>;

// `allocation_command_name` of every command's output, the first command winning.
[[nodiscard]] OutputNames allocation_output_names(const quarn_compiler::Schedule& schedule);

// "GEMM accumulator block (row, column)" for a "gemm_" command carrying both
// "output_block_row" and "output_block_column"; otherwise "output of" its label (its "label"
// metadata, else its operation).
[[nodiscard]] std::string allocation_command_name(const quarn_compiler::KernelCommand& command);

// The longest region name, in bytes: the readers of memory profiles take names up to this long.
inline constexpr std::size_t MAX_REGION_NAME_BYTES = 16384;

// A region's name: the overlapping bindings joined by ", " (the first in byte order that fit
// MAX_REGION_NAME_BYTES, then ", and {n} more" for the rest, or "{n} bindings" when none fits);
// else the producing command's name
// from `output_names`; else, for a staging buffer, "input to" the command of the next compute
// phase on its tile that reads it; else a name made from the allocation's kind.
[[nodiscard]] std::string allocation_profile_name(const ExecutableGraph& graph,
                                                  const quarn_compiler::Allocation& allocation,
                                                  std::span<const std::string> binding_names,
                                                  const OutputNames& output_names);

// One `TileMemory` per logical tile of the schedule, covering [0x4C000, 0xE8000): its
// allocations and the staging buffers of transfers it receives, sorted by (address, live_from,
// live_until). Fails with the topology's message for a schedule of more tiles than the vx40
// device, and with "binding {} has a slice on physical tile {} outside the topology" for a slice
// on no device tile. Costs O(n log n) in allocations, transfers and binding slices, plus the
// bindings each allocation overlaps. The binding slices and the regions of each tile are worked
// out on up to `threads` threads (1 runs inline); the result is the same for every count. When
// `interrupt` is given and set, the work stops at the next tile and fails with "interrupted".
[[nodiscard]] Result<quarn_package::memory_profile::MemoryProfile> allocator_memory_profile(
    const ExecutableGraph& graph, unsigned threads = hardware_threads(),
    const std::atomic<bool>* interrupt = nullptr);

}  // namespace quarn_runtime
