/*
 * Maps an executable graph to and from JSON through constant field tables, nested from layouts,
 * kernel commands, transfers and phases up to GRAPH_TABLE, which is exported as GRAPH_FIELDS. Most
 * fields use the generic readers and writers from fields.hpp. Allocations and peak SRAM need their
 * own code: an allocation's kind is spread over up to three members that must be matched after the
 * whole object is read, and peak SRAM is a map that the file lists as an ordered array.
 * check_graph then cross-checks a graph's tiles and tensors against its schedule and throws
 * through the Reader on the first mismatch.
 */
#include "io/json/graph.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "io/json/records.hpp"

namespace quarn_io::json {

namespace {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::KernelCommand;
using quarn_compiler::Layout;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::TensorId;
using quarn_compiler::Transfer;
using quarn_runtime::ExecutableGraph;
using quarn_runtime::InitialBuffer;

// The position of each name is the value the enumeration field reads and writes, so reordering
// these names changes the meaning of existing files.
constexpr std::array<std::string_view, 4> SHARDINGS{"replicated", "rows", "columns", "heads"};
// The index read here is kept in AllocationObject::kind_index and checked in allocation(): 0 has
// no extra member, 1 needs "source" and 2 needs "phase".
constexpr std::array<std::string_view, 3> ALLOCATION_KINDS{"home", "home_alias",
                                                           "exchange_staging"};

// Each table lists the JSON members of one struct, in the order in which write_object emits them.
constexpr Field<Layout> LAYOUT_FIELDS[] = {
    number<&Layout::tensor>("tensor", "tensor id"),
    numbers<&Layout::tiles>("tiles", "tile number"),
    enumeration<&Layout::sharding, SHARDINGS>("sharding"),
    number<&Layout::alignment>("alignment", "alignment"),
};

// The metadata, arguments and specialization members go through custom reader and writer pairs, so
// their JSON shape is set by those functions and not by this table.
constexpr Field<KernelCommand> COMMAND_FIELDS[] = {
    tile<&KernelCommand::tile>("tile"),
    number<&KernelCommand::output>("output", "tensor id"),
    numbers<&KernelCommand::inputs>("inputs", "tensor id"),
    via<&KernelCommand::arguments, words, write_words>("arguments"),
    via<&KernelCommand::specialization, specialization, write_specialization>("specialization"),
    via<&KernelCommand::metadata, string_map, write_string_map>("metadata"),
};

constexpr Field<Transfer> TRANSFER_FIELDS[] = {
    tile<&Transfer::source_tile>("source_tile"),
    tile<&Transfer::destination_tile>("destination_tile"),
    number<&Transfer::tensor>("tensor", "tensor id"),
    number<&Transfer::bytes>("bytes", "size"),
    address<&Transfer::staging_address>("staging_address"),
};

constexpr Field<Phase::Compute> COMPUTE_FIELDS[] = {
    number<&Phase::Compute::op>("op", "op id"),
    objects<&Phase::Compute::commands, COMMAND_FIELDS>("commands", Style::Inline),
};

constexpr Field<Phase::Exchange> EXCHANGE_FIELDS[] = {
    objects<&Phase::Exchange::transfers, TRANSFER_FIELDS>("transfers", Style::Inline),
};

// A phase is written as an object with exactly one of "compute" or "exchange", each holding that
// alternative of Phase::value.
constexpr Field<Phase> PHASE_FIELDS[] = {
    alternative<&Phase::value, Phase::Compute, COMPUTE_FIELDS>("compute", Style::Block),
    alternative<&Phase::value, Phase::Exchange, EXCHANGE_FIELDS>("exchange", Style::Block),
};

// An allocation as its object gives it. The kind's own member ("source" or "phase") may come
// before "kind", so the three are kept apart and matched once the whole object is read.
struct AllocationObject : Allocation {
  // Starts at 0, "home", so an object that does not set "kind" ends up checked as a home
  // allocation.
  std::size_t kind_index = 0;  // in ALLOCATION_KINDS
  // Each member stays empty unless its key was present; allocation() then requires exactly the one
  // member that the kind calls for.
  std::optional<std::uint64_t> source;
  std::optional<std::uint64_t> phase;
};

template <class Kind>
bool has_kind(const Allocation& allocation) {
  return std::holds_alternative<Kind>(allocation.kind.value);
}

// The table reads into AllocationObject but writes from a plain Allocation, so the three kind
// members have separate read and write lambdas.
constexpr Field<AllocationObject, Allocation> ALLOCATION_FIELDS[] = {
    number<&Allocation::tensor, AllocationObject>("tensor", "tensor id"),
    tile<&Allocation::tile, AllocationObject>("tile"),
    address<&Allocation::address, AllocationObject>("address"),
    number<&Allocation::size, AllocationObject>("size", "size"),
    number<&Allocation::live_from, AllocationObject>("live_from", "phase number"),
    via<&Allocation::live_until, live_until, write_live_until, AllocationObject>("live_until"),
    {.name = "kind",
     .read = [](Reader& reader, Value& value, AllocationObject& object,
                const auto&) { object.kind_index = enumeration(reader, value, ALLOCATION_KINDS); },
     .write =
         [](Writer& writer, const Allocation& allocation, const auto&) {
           // The variant's alternative index is used as a position in ALLOCATION_KINDS, so the two
           // orders must match; .at throws for an index of 3 or more.
           writer.string(ALLOCATION_KINDS.at(allocation.kind.value.index()));
         }},
    {.name = "source",
     .presence = Presence::Optional,
     .read = [](Reader& reader, Value& value, AllocationObject& object,
                const auto&) { object.source = u64(reader, value, "tensor id"); },
     .write =
         [](Writer& writer, const Allocation& allocation, const auto&) {
           // std::get throws bad_variant_access for any other kind, so this writer relies on
           // `present` limiting it to home-alias allocations.
           writer.number(std::get<AllocationKind::HomeAlias>(allocation.kind.value).source.index);
         },
     .present = has_kind<AllocationKind::HomeAlias>},
    {.name = "phase",
     .presence = Presence::Optional,
     .read = [](Reader& reader, Value& value, AllocationObject& object,
                const auto&) { object.phase = u64(reader, value, "phase number"); },
     .write =
         [](Writer& writer, const Allocation& allocation, const auto&) {
           // As with "source", std::get throws unless the allocation is exchange staging, which
           // `present` is there to ensure.
           writer.number(std::get<AllocationKind::ExchangeStaging>(allocation.kind.value).phase);
         },
     .present = has_kind<AllocationKind::ExchangeStaging>},
};

Allocation allocation(Reader& reader, Value& value) {
  AllocationObject object;
  // record fills the shared Allocation fields and the three kind members, in any key order.
  reader.record(value, ALLOCATION_FIELDS, object);
  // A home allocation has neither member, the other kinds their own one only.
  const std::array<std::pair<std::string_view, bool>, 2> details{
      {{"source", object.source.has_value()}, {"phase", object.phase.has_value()}}};
  // Example: kind "home_alias" reads as index 1, so "source" is wanted, and a "phase" member is
  // reported as an unknown key.
  const std::string_view wanted = object.kind_index == 1   ? "source"
                                  : object.kind_index == 2 ? "phase"
                                                           : "";
  for (const auto& [name, present] : details) {
    if (present && name != wanted) {
      // The pointer names the unwanted member itself, one level below the allocation's own
      // pointer, e.g. "/schedule/allocations/3/phase".
      reader.fail_at(fmt::format("{}/{}", reader.pointer().text(), name),
                     fmt::format("unknown key \"{}\" for a {} allocation", name,
                                 ALLOCATION_KINDS[object.kind_index]));
    }
    // Both fail_at and missing_key throw, so after this loop at most the wanted member is set.
    if (!present && name == wanted) reader.missing_key(name);
  }
  // Copies only the Allocation base, leaving behind the three read-only helper members.
  Allocation result = static_cast<const Allocation&>(object);
  if (object.source) result.kind = {AllocationKind::HomeAlias{.source = TensorId{*object.source}}};
  if (object.phase) result.kind = {AllocationKind::ExchangeStaging{.phase = *object.phase}};
  return result;
}

void write_allocation(Writer& writer, const Allocation& allocation) {
  write_object(writer, ALLOCATION_FIELDS, allocation);
}

// Peak SRAM per tile, listed in ascending tile order.
struct PeakSram {
  std::uint16_t tile{};
  std::uint32_t bytes{};
};

constexpr Field<PeakSram> PEAK_SRAM_FIELDS[] = {
    tile<&PeakSram::tile>("tile"),
    number<&PeakSram::bytes>("bytes", "size"),
};

// Reads an array of {tile, bytes} objects into a map keyed by tile.
std::map<std::uint16_t, std::uint32_t> peak_sram(Reader& reader, Value& value) {
  std::map<std::uint16_t, std::uint32_t> result;
  reader.array(value, [&](Value& item) {
    PeakSram peak;
    reader.record(item, PEAK_SRAM_FIELDS, peak);
    // Tile numbers must rise strictly, so a repeated tile also fails; e.g. tiles 2 then 2 report
    // "tile 2 follows tile 2".
    if (!result.empty() && peak.tile <= result.rbegin()->first) {
      reader.fail(fmt::format("tile {} follows tile {}: entries are in ascending tile order",
                              peak.tile, result.rbegin()->first));
    }
    // The key is always past the last one here, so hinting at end() makes each insert constant
    // time.
    result.emplace_hint(result.end(), peak.tile, peak.bytes);
  });
  return result;
}

// Map iteration is in ascending key order, so the output always passes peak_sram's ordering check.
void write_peak_sram(Writer& writer, const std::map<std::uint16_t, std::uint32_t>& peaks) {
  writer.begin_array(Style::Block);
  for (const auto& [peak_tile, bytes] : peaks) {
    write_object(writer, PEAK_SRAM_FIELDS, PeakSram{.tile = peak_tile, .bytes = bytes});
  }
  writer.end_array();
}

constexpr Field<Schedule> SCHEDULE_FIELDS[] = {
    objects<&Schedule::layouts, LAYOUT_FIELDS>("layouts", Style::Inline),
    objects<&Schedule::phases, PHASE_FIELDS>("phases", Style::Block),
    list<&Schedule::allocations, allocation, write_allocation>("allocations", Style::Block),
    number<&Schedule::tile_count>("tile_count", "tile count"),
    via<&Schedule::peak_sram, peak_sram, write_peak_sram>("peak_sram"),
};

constexpr Field<InitialBuffer> INITIAL_BUFFER_FIELDS[] = {
    tile<&InitialBuffer::tile>("tile"),
    address<&InitialBuffer::address>("address"),
    via<&InitialBuffer::words, words, write_words>("words"),
};

constexpr Field<ExecutableGraph> GRAPH_TABLE[] = {
    object<&ExecutableGraph::schedule, SCHEDULE_FIELDS>("schedule", Style::Block),
    objects<&ExecutableGraph::initial_buffers, INITIAL_BUFFER_FIELDS>("initial_buffers",
                                                                      Style::Inline),
    list<&ExecutableGraph::outputs, binding, write_binding>("outputs", Style::Block),
    list<&ExecutableGraph::host_weights, binding, write_binding>("host_weights", Style::Block),
    list<&ExecutableGraph::host_inputs, binding, write_binding>("host_inputs", Style::Block),
    list<&ExecutableGraph::host_outputs, binding, write_binding>("host_outputs", Style::Block),
};

}  // namespace

// A span with no size in its type lets graph.hpp declare this table extern without exposing the
// array's length.
const std::span<const Field<ExecutableGraph>> GRAPH_FIELDS{GRAPH_TABLE};

void check_graph(const Reader& reader, const quarn_runtime::ExecutableGraph& graph,
                 std::string_view prefix) {
  const auto& schedule = graph.schedule;
  // `where` renders the offending value's pointer below `prefix`, only when it is needed.
  const auto check_tile = [&](std::uint16_t tile, auto&& where) {
    // Tiles count from 0, so with tile_count 4 only tiles 0 to 3 pass, and tile 4 fails.
    if (tile >= schedule.tile_count) {
      reader.fail_at(fmt::format("{}/{}", prefix, where()),
                     fmt::format("tile {} is not a tile of the schedule (tile_count {})", tile,
                                 schedule.tile_count));
    }
  };
  // A tensor is known if any layout or any allocation names it; duplicates are harmless for
  // binary_search.
  std::vector<std::uint64_t> known;
  known.reserve(schedule.layouts.size() + schedule.allocations.size());
  for (const auto& layout : schedule.layouts) known.push_back(layout.tensor.index);
  for (const auto& allocation : schedule.allocations) known.push_back(allocation.tensor.index);
  // Sorting enables the binary search below; e.g. layouts {3, 1} and allocations {2} give {1, 2,
  // 3}, so a command output of 4 fails.
  std::ranges::sort(known);
  const auto check_tensor = [&](TensorId tensor, auto&& where) {
    if (!std::ranges::binary_search(known, tensor.index)) {
      reader.fail_at(fmt::format("{}/{}", prefix, where()),
                     fmt::format("tensor {} has no layout or allocation", tensor.index));
    }
  };

  for (std::size_t l = 0; l < schedule.layouts.size(); ++l) {
    const auto& tiles = schedule.layouts[l].tiles;
    for (std::size_t t = 0; t < tiles.size(); ++t) {
      check_tile(tiles[t], [&] { return fmt::format("schedule/layouts/{}/tiles/{}", l, t); });
    }
  }
  for (std::size_t p = 0; p < schedule.phases.size(); ++p) {
    // A phase that is not compute is taken as exchange; std::get would throw if Phase held any
    // other alternative.
    if (const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[p].value)) {
      for (std::size_t c = 0; c < compute->commands.size(); ++c) {
        const auto& command = compute->commands[c];
        check_tile(command.tile, [&] {
          return fmt::format("schedule/phases/{}/compute/commands/{}/tile", p, c);
        });
        check_tensor(command.output, [&] {
          return fmt::format("schedule/phases/{}/compute/commands/{}/output", p, c);
        });
        for (std::size_t i = 0; i < command.inputs.size(); ++i) {
          check_tensor(command.inputs[i], [&] {
            return fmt::format("schedule/phases/{}/compute/commands/{}/inputs/{}", p, c, i);
          });
        }
      }
    } else {
      const auto& transfers = std::get<Phase::Exchange>(schedule.phases[p].value).transfers;
      for (std::size_t t = 0; t < transfers.size(); ++t) {
        check_tile(transfers[t].source_tile, [&] {
          return fmt::format("schedule/phases/{}/exchange/transfers/{}/source_tile", p, t);
        });
        check_tile(transfers[t].destination_tile, [&] {
          return fmt::format("schedule/phases/{}/exchange/transfers/{}/destination_tile", p, t);
        });
        check_tensor(transfers[t].tensor, [&] {
          return fmt::format("schedule/phases/{}/exchange/transfers/{}/tensor", p, t);
        });
      }
    }
  }
  for (std::size_t a = 0; a < schedule.allocations.size(); ++a) {
    const auto& allocation = schedule.allocations[a];
    check_tile(allocation.tile, [&] { return fmt::format("schedule/allocations/{}/tile", a); });
    // Only a home-alias allocation refers to a second tensor, so only its source needs the tensor
    // check.
    if (const auto* alias = std::get_if<AllocationKind::HomeAlias>(&allocation.kind.value)) {
      check_tensor(alias->source, [&] { return fmt::format("schedule/allocations/{}/source", a); });
    }
  }
  // The file lists peak_sram in ascending tile order, so map order is file order.
  std::size_t index = 0;
  for (const auto& [tile, bytes] : schedule.peak_sram) {
    // `index` counts map entries, which gives the entry's position in the file's peak_sram array.
    check_tile(tile, [&] { return fmt::format("schedule/peak_sram/{}/tile", index); });
    ++index;
  }
  // Initial buffers sit beside the schedule, so their pointers start at "initial_buffers" and not
  // "schedule".
  for (std::size_t b = 0; b < graph.initial_buffers.size(); ++b) {
    check_tile(graph.initial_buffers[b].tile,
               [&] { return fmt::format("initial_buffers/{}/tile", b); });
  }
}

}  // namespace quarn_io::json
