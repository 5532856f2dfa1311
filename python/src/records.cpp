// The record classes of the schedule and of what is planned from it: ranges, ids, layouts,
// phases, allocations, lowered tile programs, the executable graph, relocation and placement.
// Each Python class carries the C++ record's name and field names; a variant of a sum type is a
// class nested in it (`AllocationKind.HomeAlias`).

#include <cstdint>
#include <vector>

#include "closed_enum.hpp"
#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/lowered.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/io/placement_file.hpp"
#include "quarn/io/relocation_file.hpp"
#include "quarn/package.hpp"
#include "quarn/range.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/placement/executable_placement.hpp"
#include "quarn/runtime/placement/gap_packing.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"
#include "record_class.hpp"
#include "records.hpp"

namespace quarn_python {
namespace {

namespace compiler = quarn_compiler;
namespace package = quarn_package;
namespace runtime = quarn_runtime;

// Registers the two range classes. Each chain ends in finish(), which adds the keyword and
// positional constructor, the repr, equality where the C++ type has it, pickling and copying. With
// fields in the order start then end, AddressRange(4, 8) and AddressRange(end=8, start=4) build
// the same record.
void register_ranges(py::module_& module) {
  using quarn::AddressRange;
  using quarn::PhaseRange;
  // Both fields are numbers, so reads are copies and an edit goes through assignment, for example
  // r.start = 16. Each assignment also adds one to record_changes through checked_setter.
  RecordClass<AddressRange>(module, "AddressRange",
                            "A half-open range [start, end) of tile addresses.")
      .field("start", &AddressRange::start)
      .field("end", &AddressRange::end)
      .finish();
  // Phase, step and byte ranges are one C++ type; StepRange names the same class.
  RecordClass<PhaseRange>(module, "PhaseRange",
                          "A half-open range [start, end) of phases (or of steps).")
      .field("start", &PhaseRange::start)
      .field("end", &PhaseRange::end)
      .finish();
  // Binds the same Python type object under a second name, so isinstance holds for both names.
  // Because the repr prints the type's __qualname__, a StepRange still shows as
  // PhaseRange(start=..., end=...).
  module.attr("StepRange") = module.attr("PhaseRange");
}

// The nested classes of Phase and AllocationKind are registered with their parent's Python class
// as scope. They must exist before their parent's variant_field and finish() calls complete the
// parent.
void register_schedule(py::module_& module) {
  using namespace quarn_compiler;
  // A record class that pybind11 knows, so is_view holds for it. A TensorId field of another
  // record, such as Layout.tensor, is read as a view: layout.tensor.index = 3 changes the layout,
  // and the view keeps the layout alive.
  RecordClass<TensorId>(module, "TensorId", "The index of a tensor in the graph.")
      .field("index", &TensorId::index)
      .finish();
  RecordClass<OpId>(module, "OpId", "The index of an operation in the graph.")
      .field("index", &OpId::index)
      .finish();
  // Enum fields are excluded from is_view, so reading a field of this type, such as
  // Layout.sharding, gives a value; replacing it needs assignment to the field.
  ClosedEnum<Sharding>(module, "Sharding", "How a tensor is split over its tiles.")
      .value("Replicated", Sharding::Replicated)
      .value("Rows", Sharding::Rows)
      .value("Columns", Sharding::Columns)
      .value("Heads", Sharding::Heads)
      .finish();

  // The order of .field calls fixes the positional order of the constructor and the slot order of
  // the pickled tuple. Layout(t, tiles) sets tensor and tiles and leaves sharding and alignment at
  // the starting record's values.
  RecordClass<Layout>(module, "Layout", "The tiles a tensor lives on and how it is split.")
      .field("tensor", &Layout::tensor)
      .field("tiles", &Layout::tiles)
      .field("sharding", &Layout::sharding)
      .field("alignment", &Layout::alignment)
      .finish();
  // Reordering these calls keeps the field count, so an old pickle still passes the shape check in
  // finish() but loads its values into different fields. Add a field only at the end, or treat
  // existing pickles as unreadable.
  RecordClass<SpecializationKey>(module, "SpecializationKey",
                                 "What selects the kernel variant of a command.")
      .field("operation", &SpecializationKey::operation)
      .field("shape", &SpecializationKey::shape)
      .field("worker_count", &SpecializationKey::worker_count)
      .field("role", &SpecializationKey::role)
      .field("alignment", &SpecializationKey::alignment)
      .finish();
  // Any field whose type is not a registered class is read as a fresh copy on each access.
  // kc.inputs.append(x) therefore leaves kc unchanged; assign kc.inputs = [...] instead.
  RecordClass<KernelCommand>(module, "KernelCommand", "One kernel launch on one tile.")
      .field("tile", &KernelCommand::tile)
      .field("output", &KernelCommand::output)
      .field("inputs", &KernelCommand::inputs)
      .field("arguments", &KernelCommand::arguments)
      .field("specialization", &KernelCommand::specialization)
      .field("metadata", &KernelCommand::metadata)
      .finish();
  // Assigning a value that cannot convert raises TypeError naming only the value's type. For
  // example, t.bytes = "x" gives "field bytes cannot hold a value of type str".
  RecordClass<Transfer>(module, "Transfer", "One tensor copy from tile to tile.")
      .field("source_tile", &Transfer::source_tile)
      .field("destination_tile", &Transfer::destination_tile)
      .field("tensor", &Transfer::tensor)
      .field("bytes", &Transfer::bytes)
      .field("staging_address", &Transfer::staging_address)
      .finish();

  // Held unfinished because python_class() must serve as the scope of the nested Compute and
  // Exchange classes before the variant field and finish() are added.
  auto phase = RecordClass<Phase>(module, "Phase",
                                  "One phase of the schedule: `value` is a Phase.Compute or a "
                                  "Phase.Exchange.");
  // Registered inside Phase, so its __qualname__ is Phase.Compute. finish() prints that in the
  // repr, for example Phase.Compute(op=..., commands=[...]).
  RecordClass<Phase::Compute>(
      phase.python_class(), "Compute",
      "A compute phase: one operation's commands, in the order they are launched.")
      .field("op", &Phase::Compute::op)
      .field("commands", &Phase::Compute::commands)
      .finish();
  // Long transfer lists are cut in the repr by bounded_repr, but pickling still casts every
  // transfer.
  RecordClass<Phase::Exchange>(phase.python_class(), "Exchange",
                               "An exchange phase: the transfers it carries.")
      .field("transfers", &Phase::Exchange::transfers)
      .finish();
  // Reading phase.value gives a copy of the held Compute or Exchange. Assigning tries isinstance
  // against each alternative in declaration order, stores the first match and raises TypeError for
  // anything else, such as None or an int.
  phase.variant_field("value", &Phase::value).finish();

  // Same pattern as Phase: the nested kinds are registered in this class's scope, then value is
  // added as its variant field.
  auto kind = RecordClass<AllocationKind>(
      module, "AllocationKind",
      "Why an allocation exists: `value` is an AllocationKind.Home, .HomeAlias or "
      ".ExchangeStaging.");
  // No fields, so finish() gives a constructor that accepts no positional arguments, a repr of
  // AllocationKind.Home() and a pickle of the empty tuple. AllocationKind.Home(1) raises "too many
  // positional arguments".
  RecordClass<AllocationKind::Home>(kind.python_class(), "Home", "A tensor's home address.")
      .finish();
  // source is read through the same view-or-copy rule as any other field.
  RecordClass<AllocationKind::HomeAlias>(kind.python_class(), "HomeAlias",
                                         "A home shared with the tensor `source`.")
      .field("source", &AllocationKind::HomeAlias::source)
      .finish();
  // A staging allocation's kind records the exchange phase it belongs to.
  RecordClass<AllocationKind::ExchangeStaging>(kind.python_class(), "ExchangeStaging",
                                               "A staging buffer of one exchange phase.")
      .field("phase", &AllocationKind::ExchangeStaging::phase)
      .finish();
  // Allocation.kind is a registered record and so is read as a view. a.kind.value =
  // AllocationKind.Home() therefore stores into the allocation itself, while a.kind.value.source =
  // t only edits a copy.
  kind.variant_field("value", &AllocationKind::value).finish();

  // live_from=2 and live_until=5 mean live in phases 2, 3 and 4; equal values mean live in no
  // phase.
  RecordClass<Allocation>(module, "Allocation",
                          "A tensor's bytes on one tile, live over phases [live_from, "
                          "live_until).")
      .field("tensor", &Allocation::tensor)
      .field("tile", &Allocation::tile)
      .field("address", &Allocation::address)
      .field("size", &Allocation::size)
      .field("live_from", &Allocation::live_from)
      .field("live_until", &Allocation::live_until)
      .field("kind", &Allocation::kind)
      .finish();
  // A container field is copied out whole on every read, so loops over s.phases that read it each
  // iteration copy each time. Bind it once: phases = s.phases.
  RecordClass<Schedule>(module, "Schedule", "The compiled schedule of a graph.")
      .field("layouts", &Schedule::layouts)
      .field("phases", &Schedule::phases)
      .field("allocations", &Schedule::allocations)
      .field("tile_count", &Schedule::tile_count)
      .field("peak_sram", &Schedule::peak_sram)
      .finish();
}

// Getter of the row property: row_words turns the step's row into a plain vector of 32-bit words,
// which pybind11 hands to Python as a new list of ints.
std::vector<std::uint32_t> exchange_row(const compiler::LoweredTileStep::Exchange& step) {
  return compiler::row_words(step);
}

// Setter of the row property: words arrive by value, already converted from a Python list, and are
// moved into make_row. A list holding -1 or 2**32 fails that conversion, and checked_setter turns
// the failure into TypeError.
void set_exchange_row(compiler::LoweredTileStep::Exchange& step, std::vector<std::uint32_t> words) {
  step.row = compiler::make_row(std::move(words));
}

// The order of the three nested step classes does not affect which alternative a stored value
// becomes; variant_field matches on each value's own type.
void register_lowered(py::module_& module) {
  using namespace quarn_compiler;
  // The raw ids (op, output, inputs) and their resolved addresses (output_address,
  // input_addresses) are separate fields. Assigning one does not update the other.
  RecordClass<LoweredComputeCommand>(module, "LoweredComputeCommand",
                                     "A kernel command with its tensors' addresses resolved.")
      .field("op", &LoweredComputeCommand::op)
      .field("phase", &LoweredComputeCommand::phase)
      .field("output", &LoweredComputeCommand::output)
      .field("inputs", &LoweredComputeCommand::inputs)
      .field("output_address", &LoweredComputeCommand::output_address)
      .field("input_addresses", &LoweredComputeCommand::input_addresses)
      .field("arguments", &LoweredComputeCommand::arguments)
      .field("specialization", &LoweredComputeCommand::specialization)
      .field("metadata", &LoweredComputeCommand::metadata)
      .finish();

  // Kept unfinished so its class can scope the nested step classes before value and its starting
  // record are set.
  auto step = RecordClass<LoweredTileStep>(
      module, "LoweredTileStep",
      "One step of a tile program: `value` is a LoweredTileStep.Exchange, .Compute or "
      ".IdleCompute.");
  // row comes third, so it is positional argument three and pickle slot three. Without
  // starting_from, default_record's requires-check is false for this type here, and every
  // construction or unpickling would throw logic_error. The unary + turns the captureless lambda
  // into the function pointer starting_from takes.
  RecordClass<LoweredTileStep::Exchange>(step.python_class(), "Exchange",
                                         "One exchange epoch's instruction row.")
      .field("phase", &LoweredTileStep::Exchange::phase)
      .field("epoch", &LoweredTileStep::Exchange::epoch)
      .property("row", &exchange_row, &set_exchange_row, "The row's instruction words.")
      .starting_from(+[] { return LoweredTileStep::Exchange{}; })
      .finish();
  // command is a registered record, so it is a view, but only into the Compute it was read from.
  // Because step.value is itself a copy, step.value.command.phase = 2 leaves the step unchanged;
  // build a new Compute and assign step.value.
  RecordClass<LoweredTileStep::Compute>(step.python_class(), "Compute",
                                        "A kernel command this tile runs.")
      .field("command", &LoweredTileStep::Compute::command)
      .finish();
  // Marks a compute phase the tile sits out, so a program still has one step per phase it spans.
  RecordClass<LoweredTileStep::IdleCompute>(step.python_class(), "IdleCompute",
                                            "A compute phase in which this tile has no command.")
      .field("op", &LoweredTileStep::IdleCompute::op)
      .field("phase", &LoweredTileStep::IdleCompute::phase)
      .finish();
  // The compiler sees neither an exchange step nor the variant of a step as default-constructible
  // (the exchange step's member initializers are parsed only after LoweredTileStep is complete),
  // so both say how they start: a new step is an empty exchange row.
  step.variant_field("value", &LoweredTileStep::value)
      .starting_from(+[] { return LoweredTileStep{LoweredTileStep::Exchange{}}; })
      .finish();

  // steps is copied out as a list of LoweredTileStep copies on each read.
  RecordClass<LoweredTileProgram>(module, "LoweredTileProgram",
                                  "One tile's steps, in execution order.")
      .field("tile", &LoweredTileProgram::tile)
      .field("steps", &LoweredTileProgram::steps)
      .finish();
}

// RegionSlice and Binding come from the package model, InitialBuffer and ExecutableGraph from the
// runtime. Only the Python names shown here appear in the module.
void register_graph(py::module_& module) {
  using package::Binding;
  using package::RegionSlice;
  using runtime::ExecutableGraph;
  using runtime::InitialBuffer;
  // Four numeric fields; every read is a copy and every assignment goes through the change
  // counter.
  RecordClass<RegionSlice>(module, "RegionSlice",
                           "A run of a host tensor's bytes held at one tile address.")
      .field("tile", &RegionSlice::tile)
      .field("tile_address", &RegionSlice::tile_address)
      .field("file_offset", &RegionSlice::file_offset)
      .field("size", &RegionSlice::size)
      .finish();
  // name is text and is read as a new str; shape and slices are read by the copy rule unless their
  // type is a registered class.
  RecordClass<Binding>(module, "Binding", "A named host tensor and where its slices live.")
      .field("name", &Binding::name)
      .field("dtype", &Binding::dtype)
      .field("shape", &Binding::shape)
      .field("slices", &Binding::slices)
      .finish();
  // words is copied out whole on each read, so read it once when the buffer is large.
  RecordClass<InitialBuffer>(module, "InitialBuffer",
                             "Words loaded at a tile address before "
                             "the first phase.")
      .field("tile", &InitialBuffer::tile)
      .field("address", &InitialBuffer::address)
      .field("words", &InitialBuffer::words)
      .finish();
  // Pickling casts each of the six fields into the state tuple, so pickling a graph copies the
  // whole schedule it holds.
  RecordClass<ExecutableGraph>(module, "ExecutableGraph",
                               "A schedule with its initial buffers and host bindings.")
      .field("schedule", &ExecutableGraph::schedule)
      .field("initial_buffers", &ExecutableGraph::initial_buffers)
      .field("outputs", &ExecutableGraph::outputs)
      .field("host_weights", &ExecutableGraph::host_weights)
      .field("host_inputs", &ExecutableGraph::host_inputs)
      .field("host_outputs", &ExecutableGraph::host_outputs)
      .finish();
}

// Registers the record of one move before the file-level record that lists them.
void register_relocation(py::module_& module) {
  using quarn_io::Relocation;
  using runtime::RelocationRecord;
  // A move keeps the length: old_start=256, old_end=384 and new_start=1024 place the allocation at
  // [1024, 1152).
  RecordClass<RelocationRecord>(module, "RelocationRecord",
                                "One allocation moved from [old_start, old_end) to new_start.")
      .field("tensor", &RelocationRecord::tensor)
      .field("tile", &RelocationRecord::tile)
      .field("old_start", &RelocationRecord::old_start)
      .field("old_end", &RelocationRecord::old_end)
      .field("new_start", &RelocationRecord::new_start)
      .finish();
  // graph follows the view-or-copy rule by its type. Assigning it copies the Python value into
  // this record.
  RecordClass<Relocation>(module, "Relocation",
                          "The moves of transient allocations and the graph after them.")
      .field("moved", &Relocation::moved)
      .field("records", &Relocation::records)
      .field("graph", &Relocation::graph)
      .finish();
}

// Registers each placement record before the record that lists it: the packed objects, then a
// tile's placement, then the whole placement.
void register_placement(py::module_& module) {
  using namespace quarn_io;
  using runtime::PackedExecutableObjects;
  using runtime::PackedObjects;
  // placed and elements are read as copies unless their type is a registered class.
  RecordClass<PackedExecutableObjects>(module, "PackedExecutableObjects",
                                       "Executable objects packed into one tile's free memory.")
      .field("relocations", &PackedExecutableObjects::relocations)
      .field("placed", &PackedExecutableObjects::placed)
      .field("elements", &PackedExecutableObjects::elements)
      .finish();
  // Same fields as the executable packing except elements.
  RecordClass<PackedObjects>(module, "PackedObjects", "Data objects packed into one tile's gaps.")
      .field("relocations", &PackedObjects::relocations)
      .field("placed", &PackedObjects::placed)
      .finish();
  // Holds either a base or packed objects; both fields are always present and read independently.
  RecordClass<TileExecutablePlacement>(module, "TileExecutablePlacement",
                                       "One tile's executable region base or packed objects.")
      .field("tile", &TileExecutablePlacement::tile)
      .field("base", &TileExecutablePlacement::base)
      .field("packed", &TileExecutablePlacement::packed)
      .finish();
  // runtime_end and common_base are plain numbers; tiles lists the per-tile placements.
  RecordClass<ExecutablePlacement>(module, "ExecutablePlacement",
                                   "Where every tile's executable goes.")
      .field("runtime_end", &ExecutablePlacement::runtime_end)
      .field("common_base", &ExecutablePlacement::common_base)
      .field("tiles", &ExecutablePlacement::tiles)
      .finish();
  // The data-side counterpart of TileExecutablePlacement.
  RecordClass<TileDataPlacement>(module, "TileDataPlacement",
                                 "One tile's static data base or packed objects.")
      .field("tile", &TileDataPlacement::tile)
      .field("base", &TileDataPlacement::base)
      .field("packed", &TileDataPlacement::packed)
      .finish();
  // Has no common_base, unlike ExecutablePlacement.
  RecordClass<DataPlacement>(module, "DataPlacement", "Where every tile's static data goes.")
      .field("runtime_end", &DataPlacement::runtime_end)
      .field("tiles", &DataPlacement::tiles)
      .finish();
}

// MemoryProfile registered here gets its columns() method later, from register_tables, which looks
// it up by C++ type. If that runs first, columns() is quietly never added.
void register_memory_profile(py::module_& module) {
  using namespace quarn_package::memory_profile;
  // tensor is read by the copy rule, and category and name are read as new strs.
  RecordClass<MemoryRegion>(module, "MemoryRegion",
                            "A named run of one tile's memory, live over phases [live_from, "
                            "live_until).")
      .field("address", &MemoryRegion::address)
      .field("size", &MemoryRegion::size)
      .field("category", &MemoryRegion::category)
      .field("name", &MemoryRegion::name)
      .field("tensor", &MemoryRegion::tensor)
      .field("live_from", &MemoryRegion::live_from)
      .field("live_until", &MemoryRegion::live_until)
      .finish();
  // A tile is named both by its logical and its physical index.
  RecordClass<TileMemory>(module, "TileMemory", "The memory regions of one tile.")
      .field("logical_tile", &TileMemory::logical_tile)
      .field("physical_tile", &TileMemory::physical_tile)
      .field("regions", &TileMemory::regions)
      .finish();
  // Only record-class features come from here; columns() is attached elsewhere.
  RecordClass<MemoryProfile>(module, "MemoryProfile", "The memory regions of every tile.")
      .field("memory_base", &MemoryProfile::memory_base)
      .field("memory_size", &MemoryProfile::memory_size)
      .field("tiles", &MemoryProfile::tiles)
      .finish();
}

}  // namespace

// Registers the seven groups in sequence into the same module.
void register_schedule_records(py::module_& module) {
  register_ranges(module);
  register_schedule(module);
  register_lowered(module);
  register_graph(module);
  register_relocation(module);
  register_placement(module);
  register_memory_profile(module);
}

// Every record group must be registered before register_tables runs, since register_tables extends
// MemoryProfile's class in place.
void register_records(py::module_& module) {
  register_schedule_records(module);
  register_profile_records(module);
  register_template_records(module);
}

}  // namespace quarn_python
