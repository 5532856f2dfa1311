// The fixed catalogue. Each section's checks are defined beside each other in checks/; an entry
// here only points at one. Keep the array in byte order of the registered names.

#include "catalogue.hpp"

#include <array>

namespace quarn_selfcheck {

namespace placement::tests {
extern const Check reservations_are_clipped_merged_and_granularity_aligned;
}  // namespace placement::tests

namespace tests {
extern const Check executable_objects_are_packed_without_order_induced_fragmentation;
extern const Check executable_objects_reserve_complete_memory_elements;
extern const Check executable_placement_reserves_complete_memory_elements;
extern const Check measured_executable_relocation_updates_aliases_and_literal_addresses;
extern const Check static_data_placement_uses_multiple_available_intervals;
extern const Check static_objects_use_multiple_gaps_when_no_single_gap_is_large_enough;
}  // namespace tests

namespace {

constinit const std::array CATALOGUE{
    &placement::tests::reservations_are_clipped_merged_and_granularity_aligned,
    &tests::executable_objects_are_packed_without_order_induced_fragmentation,
    &tests::executable_objects_reserve_complete_memory_elements,
    &tests::executable_placement_reserves_complete_memory_elements,
    &tests::measured_executable_relocation_updates_aliases_and_literal_addresses,
    &tests::static_data_placement_uses_multiple_available_intervals,
    &tests::static_objects_use_multiple_gaps_when_no_single_gap_is_large_enough,
};

}  // namespace

std::span<const Check* const> catalogue() noexcept {
  return CATALOGUE;
}

}  // namespace quarn_selfcheck
