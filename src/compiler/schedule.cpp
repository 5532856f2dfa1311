// Debug forms of the schedule records, printed by failed comparisons.

#include <ostream>

#include "common/debug_list.hpp"
#include "common/overloaded.hpp"
#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/schedule.hpp"

namespace quarn_compiler {

using quarn::detail::Overloaded;
using quarn::detail::write_list;
using quarn::detail::write_quoted;

// Ids print wrapped in their type name, so a tensor id and an op id with the same index stay
// distinct in output.
std::ostream& operator<<(std::ostream& out, TensorId tensor) {
  return out << "TensorId(" << tensor.index << ')';
}

std::ostream& operator<<(std::ostream& out, OpId op) {
  return out << "OpId(" << op.index << ')';
}

std::ostream& operator<<(std::ostream& out, Sharding sharding) {
  switch (sharding) {
    case Sharding::Replicated:
      return out << "Replicated";
    case Sharding::Rows:
      return out << "Rows";
    case Sharding::Columns:
      return out << "Columns";
    case Sharding::Heads:
      return out << "Heads";
  }
  // Values outside the named enumerators fall through the switch and print as their number.
  return out << "Sharding(" << static_cast<unsigned>(sharding) << ')';
}

std::ostream& operator<<(std::ostream& out, const Layout& layout) {
  out << "Layout { tensor: " << layout.tensor << ", tiles: ";
  // Sharding is printed by the Sharding operator above, so it appears as its enumerator name.
  write_list(out, layout.tiles) << ", sharding: " << layout.sharding;
  return out << ", alignment: " << layout.alignment << " }";
}

std::ostream& operator<<(std::ostream& out, const SpecializationKey& key) {
  out << "SpecializationKey { operation: ";
  // Text fields are quoted, so an empty or spaced operation or role stays visible.
  write_quoted(out, key.operation) << ", shape: ";
  // Casting to unsigned makes a byte-sized worker count print as a number rather than as a
  // character.
  write_list(out, key.shape) << ", worker_count: " << static_cast<unsigned>(key.worker_count)
                             << ", role: ";
  write_quoted(out, key.role) << ", alignment: " << key.alignment;
  return out << " }";
}

std::ostream& operator<<(std::ostream& out, const KernelCommand& command) {
  out << "KernelCommand { tile: " << command.tile << ", output: " << command.output << ", inputs: ";
  write_list(out, command.inputs) << ", arguments: ";
  write_list(out, command.arguments)
      << ", specialization: " << command.specialization << ", metadata: ";
  // Metadata is printed as a string map, using the same writer as the Metadata stream operator.
  return quarn::detail::write_string_map(out, command.metadata) << " }";
}

std::ostream& operator<<(std::ostream& out, const Transfer& transfer) {
  out << "Transfer { source_tile: " << transfer.source_tile
      << ", destination_tile: " << transfer.destination_tile << ", tensor: " << transfer.tensor
      << ", bytes: " << transfer.bytes << ", staging_address: ";
  // An optional staging address prints as Some(address) or None.
  if (transfer.staging_address) {
    out << "Some(" << *transfer.staging_address << ')';
  } else {
    out << "None";
  }
  return out << " }";
}

std::ostream& operator<<(std::ostream& out, const Phase& phase) {
  // Each phase prints as the alternative it holds, and its commands or transfers are printed by
  // their own operators.
  std::visit(Overloaded{
                 [&](const Phase::Compute& compute) {
                   out << "Compute { op: " << compute.op << ", commands: ";
                   write_list(out, compute.commands) << " }";
                 },
                 [&](const Phase::Exchange& exchange) {
                   out << "Exchange { transfers: ";
                   write_list(out, exchange.transfers) << " }";
                 },
             },
             phase.value);
  return out;
}

std::ostream& operator<<(std::ostream& out, const AllocationKind& kind) {
  // Only the alias and staging kinds carry a field: the source tensor or the exchange phase.
  std::visit(Overloaded{
                 [&](const AllocationKind::Home&) { out << "Home"; },
                 [&](const AllocationKind::HomeAlias& alias) {
                   out << "HomeAlias { source: " << alias.source << " }";
                 },
                 [&](const AllocationKind::ExchangeStaging& staging) {
                   out << "ExchangeStaging { phase: " << staging.phase << " }";
                 },
             },
             kind.value);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Allocation& allocation) {
  // The live range prints as its two endpoints, and the kind uses the AllocationKind operator
  // above.
  return out << "Allocation { tensor: " << allocation.tensor << ", tile: " << allocation.tile
             << ", address: " << allocation.address << ", size: " << allocation.size
             << ", live_from: " << allocation.live_from << ", live_until: " << allocation.live_until
             << ", kind: " << allocation.kind << " }";
}

std::ostream& operator<<(std::ostream& out, const Schedule& schedule) {
  out << "Schedule { layouts: ";
  write_list(out, schedule.layouts) << ", phases: ";
  write_list(out, schedule.phases) << ", allocations: ";
  write_list(out, schedule.allocations)
      << ", tile_count: " << schedule.tile_count << ", peak_sram: {";
  // `first` suppresses the separator before the first tile, so the result reads {tile: bytes,
  // tile: bytes}. Entries appear in the container's iteration order.
  bool first = true;
  for (const auto& [tile, bytes] : schedule.peak_sram) {
    out << (first ? "" : ", ") << tile << ": " << bytes;
    first = false;
  }
  return out << "} }";
}

}  // namespace quarn_compiler
