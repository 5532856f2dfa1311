// The fixed catalogue. Each section's checks are defined beside each other in checks/; an entry
// here only points at one. Keep the array in byte order of the registered names.

#include "catalogue.hpp"

#include <array>

namespace quarn_selfcheck {

namespace placement::tests {
extern const Check reservations_are_clipped_merged_and_granularity_aligned;
}  // namespace placement::tests

namespace tests {
extern const Check allocator_profile_covers_every_tile_and_labels_bindings;
extern const Check boundary_profile_reuses_adjacent_timestamps;
extern const Check compute_profile_preserves_kernel_semantics;
extern const Check exchange_profile_separates_sync_exchange_and_idle_compute;
extern const Check fine_profile_steps_include_their_semantic_region;
extern const Check host_phase_count_defers_the_last_rendezvous;
extern const Check phase_profile_groups_commands_and_keeps_compact_semantics;
}  // namespace tests

namespace {

constinit const std::array CATALOGUE{
    &placement::tests::reservations_are_clipped_merged_and_granularity_aligned,
    &tests::allocator_profile_covers_every_tile_and_labels_bindings,
    &tests::boundary_profile_reuses_adjacent_timestamps,
    &tests::compute_profile_preserves_kernel_semantics,
    &tests::exchange_profile_separates_sync_exchange_and_idle_compute,
    &tests::fine_profile_steps_include_their_semantic_region,
    &tests::host_phase_count_defers_the_last_rendezvous,
    &tests::phase_profile_groups_commands_and_keeps_compact_semantics,
};

}  // namespace

std::span<const Check* const> catalogue() noexcept {
  return CATALOGUE;
}

}  // namespace quarn_selfcheck
