#include "quarn/runtime/profile/memory_profile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "common/group_by_tile.hpp"
#include "common/interrupted.hpp"
#include "common/overloaded.hpp"
#include "common/parallel_for_tiles.hpp"
#include "quarn/arithmetic.hpp"
#include "quarn/device.hpp"
#include "quarn/exchange.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"

namespace quarn_runtime {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::KernelCommand;
using quarn_compiler::Phase;
using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;
using quarn_package::memory_profile::TileMemory;

namespace {

// The byte range [start, end) of one binding slice on a tile.
struct BindingInterval {
  std::uint32_t start{};
  std::uint32_t end{};
  const std::string* name{};
};

// One physical tile's binding slices sorted by (start, end), with the running maximum of their
// ends: every interval at or before position i ends at or below `prefix_ends[i]`.
struct TileBindings {
  std::vector<BindingInterval> intervals;
  std::vector<std::uint32_t> prefix_ends;
};

const quarn_compiler::Text& command_label(const KernelCommand& command) {
  const auto label = command.metadata.find("label");
  return label != command.metadata.end() ? label->second : command.specialization.operation;
}

std::string_view category(const AllocationKind& kind) {
  return std::visit(quarn::detail::Overloaded{
                        [](const AllocationKind::Home&) { return "home"; },
                        [](const AllocationKind::HomeAlias&) { return "home_alias"; },
                        [](const AllocationKind::ExchangeStaging&) { return "exchange_staging"; },
                    },
                    kind.value);
}

// The names of the bindings whose bytes overlap [address, end), sorted and without repeats.
std::vector<std::string> overlapping_names(const TileBindings& bindings, std::uint32_t address,
                                           std::uint32_t end) {
  std::vector<std::string> names;
  const auto& intervals = bindings.intervals;
  auto candidate = static_cast<std::size_t>(
      std::ranges::partition_point(intervals,
                                   [end](const BindingInterval& i) { return i.start < end; }) -
      intervals.begin());
  // Walk down from the last interval starting below `end` until no earlier interval reaches past
  // `address`.
  while (candidate > 0 && bindings.prefix_ends[candidate - 1] > address) {
    --candidate;
    const auto& interval = intervals[candidate];
    if (interval.end > address && std::ranges::find(names, *interval.name) == names.end()) {
      names.push_back(*interval.name);
    }
  }
  std::ranges::sort(names);
  return names;
}

}  // namespace

OutputNames allocation_output_names(const quarn_compiler::Schedule& schedule) {
  OutputNames names;
  for (const auto& phase : schedule.phases) {
    const auto* compute = std::get_if<Phase::Compute>(&phase.value);
    if (compute == nullptr) continue;
    for (const auto& command : compute->commands) {
      const TileTensor key{command.tile, command.output};
      if (!names.contains(key)) names.emplace(key, allocation_command_name(command));
    }
  }
  return names;
}

std::string allocation_command_name(const KernelCommand& command) {
  const auto& metadata = command.metadata;
  if (command.specialization.operation.starts_with("gemm_")) {
    const auto row = metadata.find("output_block_row");
    const auto column = metadata.find("output_block_column");
    if (row != metadata.end() && column != metadata.end()) {
      return fmt::format("GEMM accumulator block ({}, {})", row->second, column->second);
    }
  }
  return fmt::format("output of {}", command_label(command));
}

namespace {

// The names joined by ", ", cut to whole names so that the text stays within
// MAX_REGION_NAME_BYTES.
std::string joined_names(std::span<const std::string> names) {
  // Room for the longest tail: ", and 18446744073709551615 more".
  constexpr std::size_t TAIL_BYTES = 32;
  std::string text;
  std::size_t kept = 0;
  for (; kept < names.size(); ++kept) {
    const std::size_t separator = kept == 0 ? 0 : 2;
    const std::size_t length = text.size() + separator + names[kept].size();
    const bool last = kept + 1 == names.size();
    if (length > MAX_REGION_NAME_BYTES - (last ? 0 : TAIL_BYTES)) break;
    if (separator != 0) text += ", ";
    text += names[kept];
  }
  if (kept == names.size()) return text;
  if (kept == 0) return fmt::format("{} bindings", names.size());
  return fmt::format("{}, and {} more", text, names.size() - kept);
}

// A region's name, with `output_name` answering the name of the command producing the
// allocation's tensor on its tile (if any), and `find_reader` the first command of compute phase
// `phase` on the allocation's tile that reads its tensor.
template <class OutputName, class FindReader>
std::string profile_name(const quarn_compiler::Schedule& schedule, const Allocation& allocation,
                         std::span<const std::string> binding_names, const OutputName& output_name,
                         const FindReader& find_reader) {
  if (!binding_names.empty()) return joined_names(binding_names);
  if (auto output = output_name(allocation)) return std::move(*output);
  const auto tensor = allocation.tensor.index;
  if (const auto* staging = std::get_if<AllocationKind::ExchangeStaging>(&allocation.kind.value)) {
    const auto next = quarn::checked_add(staging->phase, std::uint64_t{1});
    if (next && *next < schedule.phases.size()) {
      if (const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[*next].value)) {
        if (const KernelCommand* reader = find_reader(*next, *compute, allocation)) {
          return fmt::format("input to {}", command_label(*reader));
        }
      }
    }
  }
  return std::visit(
      quarn::detail::Overloaded{
          [&](const AllocationKind::Home&) { return fmt::format("tensor {} home", tensor); },
          [&](const AllocationKind::HomeAlias& alias) {
            return fmt::format("tensor {} alias of {}", tensor, alias.source.index);
          },
          [&](const AllocationKind::ExchangeStaging& staging) {
            return fmt::format("tensor {} staging for phase {}", tensor, staging.phase);
          },
      },
      allocation.kind.value);
}

bool reads(const KernelCommand& command, const Allocation& allocation) {
  return command.tile == allocation.tile &&
         std::ranges::find(command.inputs, allocation.tensor) != command.inputs.end();
}

// The commands of every compute phase as (tile, command index), sorted, so a staging buffer finds
// its reader among the commands of its own tile only.
class ReaderIndex {
 public:
  // Indexes the phases on up to `threads` threads.
  ReaderIndex(const quarn_compiler::Schedule& schedule, unsigned threads)
      : phases_(schedule.phases.size()) {
    quarn::detail::parallel_for_tiles(phases_.size(), threads, [&](std::size_t p) {
      const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[p].value);
      if (compute == nullptr) return;
      phases_[p].reserve(compute->commands.size());
      for (std::size_t i = 0; i < compute->commands.size(); ++i) {
        phases_[p].emplace_back(compute->commands[i].tile, i);
      }
      std::ranges::sort(phases_[p]);
    });
  }

  const KernelCommand* operator()(std::uint64_t phase, const Phase::Compute& compute,
                                  const Allocation& allocation) const {
    const auto on_tile = std::ranges::equal_range(phases_[phase], allocation.tile, {},
                                                  [](const auto& entry) { return entry.first; });
    for (const auto& [tile, i] : on_tile) {
      if (reads(compute.commands[i], allocation)) return &compute.commands[i];
    }
    return nullptr;
  }

 private:
  std::vector<std::vector<std::pair<std::uint16_t, std::size_t>>> phases_;
};

// Every binding slice as an interval of its physical tile, each tile's sorted with its prefix
// ends. Fails for a slice on no tile of a topology of `tile_count` tiles.
Result<std::vector<TileBindings>> binding_intervals(const ExecutableGraph& graph,
                                                    std::size_t tile_count, unsigned threads) {
  std::vector<TileBindings> bindings(tile_count);
  for (const auto* list :
       {&graph.host_weights, &graph.host_inputs, &graph.host_outputs, &graph.outputs}) {
    for (const auto& binding : *list) {
      for (const auto& slice : binding.slices) {
        if (slice.tile >= bindings.size()) {
          return fail(fmt::format("binding {} has a slice on physical tile {} outside the topology",
                                  binding.name, slice.tile));
        }
        const auto size = quarn::narrow<std::uint32_t>(slice.size)
                              .value_or(std::numeric_limits<std::uint32_t>::max());
        bindings[slice.tile].intervals.push_back(
            {slice.tile_address, quarn::saturating_add(slice.tile_address, size), &binding.name});
      }
    }
  }
  quarn::detail::parallel_for_tiles(bindings.size(), threads, [&](std::size_t physical) {
    auto& tile = bindings[physical];
    std::ranges::sort(tile.intervals, {}, [](const BindingInterval& i) {
      return std::tuple{i.start, i.end};
    });
    tile.prefix_ends.reserve(tile.intervals.size());
    std::uint32_t reach = 0;
    for (const auto& interval : tile.intervals) {
      reach = std::max(reach, interval.end);
      tile.prefix_ends.push_back(reach);
    }
  });
  return bindings;
}

// Allocations, received staging buffers and commands per logical tile, each in schedule order: a
// tile names its regions from its own commands only, so the first producer of each tensor is
// found per tile, on the threads.
struct TileShares {
  struct Staged {
    const quarn_compiler::Transfer* transfer;
    std::uint64_t phase;
  };

  TileShares(const quarn_compiler::Schedule& schedule, unsigned threads)
      : allocations(quarn::detail::group_by_tile(
            schedule.allocations.size(), schedule.tile_count, threads,
            [&](std::size_t i) { return schedule.allocations[i].tile; })) {
    for (std::size_t p = 0; p < schedule.phases.size(); ++p) {
      if (const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[p].value)) {
        for (const auto& command : compute->commands) producing.push_back(&command);
        continue;
      }
      for (const auto& transfer : std::get<Phase::Exchange>(schedule.phases[p].value).transfers) {
        if (transfer.staging_address) staging.push_back({&transfer, p});
      }
    }
    staged = quarn::detail::group_by_tile(
        staging.size(), schedule.tile_count, threads,
        [&](std::size_t i) { return staging[i].transfer->destination_tile; });
    commands = quarn::detail::group_by_tile(producing.size(), schedule.tile_count, threads,
                                            [&](std::size_t i) { return producing[i]->tile; });
  }

  quarn::detail::TileGroups allocations;  // indices into the schedule's allocations
  std::vector<Staged> staging;
  quarn::detail::TileGroups staged;  // indices into `staging`
  std::vector<const KernelCommand*> producing;
  quarn::detail::TileGroups commands;  // indices into `producing`
};

// The first command of one tile producing each tensor, in one sorted vector rather than a hash
// map's node per command: (tensor, position on the tile), so that the first comes first.
class ProducerNames {
 public:
  ProducerNames(const TileShares& shares, std::size_t tile)
      : producing_(shares.producing), on_tile_(shares.commands.of(tile)) {
    producers_.reserve(on_tile_.size());
    for (std::size_t k = 0; k < on_tile_.size(); ++k) {
      producers_.emplace_back(producing_[on_tile_[k]]->output.index, k);
    }
    std::ranges::sort(producers_);
  }

  std::optional<std::string> operator()(const Allocation& produced) const {
    const auto producer = std::ranges::lower_bound(
        producers_, produced.tensor.index, {},
        [](const std::pair<std::uint64_t, std::size_t>& entry) { return entry.first; });
    if (producer == producers_.end() || producer->first != produced.tensor.index) {
      return std::nullopt;
    }
    return allocation_command_name(*producing_[on_tile_[producer->second]]);
  }

 private:
  const std::vector<const KernelCommand*>& producing_;
  std::span<const std::size_t> on_tile_;
  std::vector<std::pair<std::uint64_t, std::size_t>> producers_;
};

// Sorts a tile's regions by (address, live_from, live_until), stably: as one sort of the
// allocations and one of the staging buffers after them, each usually in order already, and a
// stable merge of the two.
void sort_regions(std::vector<MemoryRegion>& regions, std::size_t allocation_count) {
  const auto key = [](const MemoryRegion& region) {
    return std::tuple{region.address, region.live_from, region.live_until};
  };
  const auto staged_begin = regions.begin() + static_cast<std::ptrdiff_t>(allocation_count);
  for (const auto part : {std::ranges::subrange(regions.begin(), staged_begin),
                          std::ranges::subrange(staged_begin, regions.end())}) {
    if (!std::ranges::is_sorted(part, {}, key)) std::ranges::stable_sort(part, {}, key);
  }
  std::ranges::inplace_merge(regions, staged_begin, {}, key);
}

// The regions of logical tile `tile`: its allocations, then the staging buffers it receives,
// sorted. The physical tile is left for the caller.
TileMemory tile_memory(const quarn_compiler::Schedule& schedule, const TileShares& shares,
                       std::size_t tile, const TileBindings& bindings, const ReaderIndex& readers) {
  TileMemory memory{.logical_tile = static_cast<std::uint16_t>(tile)};
  const auto allocations = shares.allocations.of(tile);
  const auto staged = shares.staged.of(tile);
  memory.regions.reserve(allocations.size() + staged.size());
  const ProducerNames output_name(shares, tile);
  for (const auto i : allocations) {
    const auto& allocation = schedule.allocations[i];
    const auto end = quarn::saturating_add(allocation.address, allocation.size);
    const auto names = overlapping_names(bindings, allocation.address, end);
    memory.regions.push_back(MemoryRegion{
        .address = allocation.address,
        .size = allocation.size,
        .category = std::string(category(allocation.kind)),
        .name = profile_name(schedule, allocation, names, output_name, readers),
        .tensor = allocation.tensor.index,
        .live_from = allocation.live_from,
        .live_until = allocation.live_until,
    });
  }
  for (const auto i : staged) {
    const auto& [transfer, phase] = shares.staging[i];
    memory.regions.push_back(MemoryRegion{
        .address = *transfer->staging_address,
        .size = transfer->bytes,
        .category = "exchange_staging",
        .name = fmt::format("exchange staging tensor {}", transfer->tensor.index),
        .tensor = transfer->tensor.index,
        .live_from = phase,
        .live_until = phase + 1,
    });
  }
  sort_regions(memory.regions, allocations.size());
  return memory;
}

}  // namespace

std::string allocation_profile_name(const ExecutableGraph& graph, const Allocation& allocation,
                                    std::span<const std::string> binding_names,
                                    const OutputNames& output_names) {
  const auto scan = [](std::uint64_t, const Phase::Compute& compute,
                       const Allocation& staged) -> const KernelCommand* {
    const auto reader = std::ranges::find_if(
        compute.commands, [&](const KernelCommand& command) { return reads(command, staged); });
    return reader != compute.commands.end() ? &*reader : nullptr;
  };
  const auto output_name = [&](const Allocation& produced) -> std::optional<std::string> {
    const auto output = output_names.find(TileTensor{produced.tile, produced.tensor});
    if (output == output_names.end()) return std::nullopt;
    return output->second;
  };
  return profile_name(graph.schedule, allocation, binding_names, output_name, scan);
}

Result<MemoryProfile> allocator_memory_profile(const ExecutableGraph& graph, unsigned threads,
                                               const std::atomic<bool>* interrupt) {
  using quarn::detail::interrupted;
  const auto topology = quarn_exchange::Topology::vx40();
  const auto& schedule = graph.schedule;
  auto bindings = binding_intervals(graph, topology.tile_count(), threads);
  if (!bindings) return std::unexpected(std::move(bindings.error()));
  const ReaderIndex readers(schedule, threads);
  const TileShares shares(schedule, threads);

  // Every tile's physical identifier first, so that a failure returns before any work is done.
  std::vector<std::uint16_t> physical_tiles;
  physical_tiles.reserve(schedule.tile_count);
  for (std::uint16_t logical = 0; logical < schedule.tile_count; ++logical) {
    const auto physical = topology.physical(logical);
    if (!physical) return fail(physical.error().message());
    physical_tiles.push_back(*physical);
  }

  MemoryProfile profile{.memory_base = quarn::device::TILE_MEMORY_BASE,
                        .memory_size = quarn_package::TILE_MEMORY_SIZE,
                        .tiles = std::vector<TileMemory>(schedule.tile_count)};
  quarn::detail::parallel_for_tiles(schedule.tile_count, threads, [&](std::size_t index) {
    if (interrupted(interrupt)) return;
    const auto physical = physical_tiles[index];
    profile.tiles[index] = tile_memory(schedule, shares, index, (*bindings)[physical], readers);
    profile.tiles[index].physical_tile = physical;
  });
  if (interrupted(interrupt)) return fail("interrupted");
  return profile;
}

}  // namespace quarn_runtime
