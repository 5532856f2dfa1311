// The fixed catalogue. Each section's checks are defined beside each other in checks/; an entry
// here only points at one. Keep the array in byte order of the registered names.

#include "catalogue.hpp"

#include <array>

namespace quarn_selfcheck {

namespace blocked_data::tests {
extern const Check f143_encoding_matches_documented_rounding_examples;
extern const Check finite_f143_values_round_trip_for_every_scale;
extern const Check negative_underflow_encodes_zero_instead_of_nanoo;
extern const Check selected_scale_uses_the_available_normal_range;
}  // namespace blocked_data::tests

namespace placement::tests {
extern const Check reservations_are_clipped_merged_and_granularity_aligned;
}  // namespace placement::tests

namespace static_codegen::tests {
extern const Check leaves_irregular_or_argument_taking_calls_unrolled;
extern const Check plans_fixed_compute_abi_run_with_per_exchange_table;
extern const Check profiling_can_disable_compaction_without_changing_plan_extent;
extern const Check template_affine_reuse_requires_net_sram_savings;
extern const Check template_compute_accepts_three_inputs_with_three_arguments;
extern const Check template_patch_span_omits_empty_segment_groups;
extern const Check template_records_intern_repeated_instance_columns;
extern const Check templates_align_rotated_tile_work_by_global_phase;
}  // namespace static_codegen::tests

namespace siglip::tests {
extern const Check automatic_output_blocks_respect_weight_transfer_capacity;
extern const Check terminal_residual_add_fuses_into_following_layer_norm;
}  // namespace siglip::tests

namespace tests {
extern const Check allocator_profile_covers_every_tile_and_labels_bindings;
extern const Check boundary_profile_reuses_adjacent_timestamps;
extern const Check compute_profile_preserves_kernel_semantics;
extern const Check exchange_profile_separates_sync_exchange_and_idle_compute;
extern const Check executable_objects_are_packed_without_order_induced_fragmentation;
extern const Check executable_objects_reserve_complete_memory_elements;
extern const Check executable_placement_reserves_complete_memory_elements;
extern const Check fine_profile_steps_include_their_semantic_region;
extern const Check host_phase_count_defers_the_last_rendezvous;
extern const Check measured_executable_relocation_updates_aliases_and_literal_addresses;
extern const Check phase_profile_groups_commands_and_keeps_compact_semantics;
extern const Check static_data_placement_uses_multiple_available_intervals;
extern const Check static_objects_use_multiple_gaps_when_no_single_gap_is_large_enough;
}  // namespace tests

namespace {

constinit const std::array CATALOGUE{
    &blocked_data::tests::f143_encoding_matches_documented_rounding_examples,
    &blocked_data::tests::finite_f143_values_round_trip_for_every_scale,
    &blocked_data::tests::negative_underflow_encodes_zero_instead_of_nanoo,
    &blocked_data::tests::selected_scale_uses_the_available_normal_range,
    &placement::tests::reservations_are_clipped_merged_and_granularity_aligned,
    &siglip::tests::automatic_output_blocks_respect_weight_transfer_capacity,
    &siglip::tests::terminal_residual_add_fuses_into_following_layer_norm,
    &static_codegen::tests::leaves_irregular_or_argument_taking_calls_unrolled,
    &static_codegen::tests::plans_fixed_compute_abi_run_with_per_exchange_table,
    &static_codegen::tests::profiling_can_disable_compaction_without_changing_plan_extent,
    &static_codegen::tests::template_affine_reuse_requires_net_sram_savings,
    &static_codegen::tests::template_compute_accepts_three_inputs_with_three_arguments,
    &static_codegen::tests::template_patch_span_omits_empty_segment_groups,
    &static_codegen::tests::template_records_intern_repeated_instance_columns,
    &static_codegen::tests::templates_align_rotated_tile_work_by_global_phase,
    &tests::allocator_profile_covers_every_tile_and_labels_bindings,
    &tests::boundary_profile_reuses_adjacent_timestamps,
    &tests::compute_profile_preserves_kernel_semantics,
    &tests::exchange_profile_separates_sync_exchange_and_idle_compute,
    &tests::executable_objects_are_packed_without_order_induced_fragmentation,
    &tests::executable_objects_reserve_complete_memory_elements,
    &tests::executable_placement_reserves_complete_memory_elements,
    &tests::fine_profile_steps_include_their_semantic_region,
    &tests::host_phase_count_defers_the_last_rendezvous,
    &tests::measured_executable_relocation_updates_aliases_and_literal_addresses,
    &tests::phase_profile_groups_commands_and_keeps_compact_semantics,
    &tests::static_data_placement_uses_multiple_available_intervals,
    &tests::static_objects_use_multiple_gaps_when_no_single_gap_is_large_enough,
};

}  // namespace

std::span<const Check* const> catalogue() noexcept {
  return CATALOGUE;
}

}  // namespace quarn_selfcheck
