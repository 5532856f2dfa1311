/*
 * Prints memory placements, arenas, allocation constraints and Quarn21 memory regions in a
 * struct-like debug form.
 */
#include "quarn/compiler/memory.hpp"

#include <ostream>

namespace quarn_compiler {

std::ostream& operator<<(std::ostream& out, MemoryPlacement placement) {
  // Any value other than Low prints as High.
  return out << (placement == MemoryPlacement::Low ? "Low" : "High");
}

std::ostream& operator<<(std::ostream& out, const MemoryArena& arena) {
  return out << "MemoryArena { base: " << arena.base << ", limit: " << arena.limit
             << ", placement: " << arena.placement << " }";
}

std::ostream& operator<<(std::ostream& out, const MemoryConstraint& constraint) {
  // Placement is printed by the placement operator above, so it appears as Low or High.
  return out << "MemoryConstraint { base: " << constraint.base << ", limit: " << constraint.limit
             << ", alignment: " << constraint.alignment << ", placement: " << constraint.placement
             << " }";
}

std::ostream& operator<<(std::ostream& out, Quarn21MemoryRegion region) {
  switch (region) {
    case Quarn21MemoryRegion::OrdinaryLow:
      return out << "OrdinaryLow";
    case Quarn21MemoryRegion::Interleaved:
      return out << "Interleaved";
    case Quarn21MemoryRegion::OrdinaryHigh:
      return out << "OrdinaryHigh";
  }
  // Values outside the named enumerators fall through the switch and print as their number.
  return out << "Quarn21MemoryRegion(" << static_cast<unsigned>(region) << ')';
}

}  // namespace quarn_compiler
