/*
 * Formats the package's profiling, binding and memory-profile records as debug text of the form
 * Name { field: value, ... }. Strings go through write_quoted, sequences through write_list,
 * scalar fields through the stream's own formatting, and step kinds through debug_name. Every
 * operator returns the stream, so calls can chain.
 */
#include "quarn/package.hpp"

#include <ostream>

#include "common/debug_list.hpp"

namespace quarn_package {

using quarn::detail::write_list;
using quarn::detail::write_quoted;

// Maps each of the four enumerators to its own name. It returns a string_view of a literal, so the
// result stays valid after the call.
std::string_view debug_name(ProfileStepKind kind) noexcept {
  switch (kind) {
    case ProfileStepKind::Exchange:
      return "Exchange";
    case ProfileStepKind::Compute:
      return "Compute";
    case ProfileStepKind::Synchronization:
      return "Synchronization";
    case ProfileStepKind::Idle:
      return "Idle";
  }
  // Reached only for a value outside the four enumerators, such as an integer cast into the enum.
  // It also keeps the function from ending without a return.
  return "ProfileStepKind(?)";
}

// Prints the same text as debug_name, so both spellings of a kind agree.
std::ostream& operator<<(std::ostream& out, ProfileStepKind kind) {
  return out << debug_name(kind);
}

std::ostream& operator<<(std::ostream& out, const ProfileMetadata& metadata) {
  out << "ProfileMetadata { name: ";
  // write_quoted returns the stream, which lets the separator text chain onto it.
  write_quoted(out, metadata.name) << ", value: ";
  return write_quoted(out, metadata.value) << " }";
}

std::ostream& operator<<(std::ostream& out, const ProfileStep& step) {
  out << "ProfileStep { local_index: " << step.local_index << ", phase: " << step.phase
      << ", epoch: " << step.epoch << ", operation: ";
  // The kind prints through the ProfileStepKind operator above, unquoted, while operation and
  // kernel are quoted.
  write_quoted(out, step.operation) << ", kind: " << step.kind << ", kernel: ";
  write_quoted(out, step.kernel) << ", metadata: ";
  return write_list(out, step.metadata) << " }";
}

std::ostream& operator<<(std::ostream& out, const CycleSample& sample) {
  return out << "CycleSample { step: " << sample.step << ", start_cycle: " << sample.start_cycle
             << ", end_cycle: " << sample.end_cycle << " }";
}

std::ostream& operator<<(std::ostream& out, const TileProfile& profile) {
  out << "TileProfile { physical_tile: " << profile.physical_tile << ", samples: ";
  return write_list(out, profile.samples) << " }";
}

std::ostream& operator<<(std::ostream& out, const ProfileReport& report) {
  out << "ProfileReport { clock_hz: " << report.clock_hz << ", tiles: ";
  return write_list(out, report.tiles) << " }";
}

std::ostream& operator<<(std::ostream& out, const RegionSlice& slice) {
  return out << "RegionSlice { tile: " << slice.tile << ", tile_address: " << slice.tile_address
             << ", file_offset: " << slice.file_offset << ", size: " << slice.size << " }";
}

std::ostream& operator<<(std::ostream& out, const Binding& binding) {
  out << "Binding { name: ";
  write_quoted(out, binding.name) << ", dtype: ";
  write_quoted(out, binding.dtype) << ", shape: ";
  write_list(out, binding.shape) << ", slices: ";
  return write_list(out, binding.slices) << " }";
}

namespace memory_profile {

std::ostream& operator<<(std::ostream& out, const MemoryRegion& region) {
  out << "MemoryRegion { address: " << region.address << ", size: " << region.size
      << ", category: ";
  write_quoted(out, region.category) << ", name: ";
  write_quoted(out, region.name) << ", tensor: ";
  // The tensor is dereferenced only when present. Some(...) and None keep an absent tensor apart
  // from one whose own text is empty.
  if (region.tensor) {
    out << "Some(" << *region.tensor << ')';
  } else {
    out << "None";
  }
  return out << ", live_from: " << region.live_from << ", live_until: " << region.live_until
             << " }";
}

std::ostream& operator<<(std::ostream& out, const TileMemory& tile) {
  out << "TileMemory { logical_tile: " << tile.logical_tile
      << ", physical_tile: " << tile.physical_tile << ", regions: ";
  return write_list(out, tile.regions) << " }";
}

std::ostream& operator<<(std::ostream& out, const MemoryProfile& profile) {
  out << "MemoryProfile { memory_base: " << profile.memory_base
      << ", memory_size: " << profile.memory_size << ", tiles: ";
  return write_list(out, profile.tiles) << " }";
}

}  // namespace memory_profile
}  // namespace quarn_package
