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

namespace siglip::tests {
extern const Check automatic_output_blocks_respect_weight_transfer_capacity;
extern const Check terminal_residual_add_fuses_into_following_layer_norm;
}  // namespace siglip::tests

namespace {

constinit const std::array CATALOGUE{
    &blocked_data::tests::f143_encoding_matches_documented_rounding_examples,
    &blocked_data::tests::finite_f143_values_round_trip_for_every_scale,
    &blocked_data::tests::negative_underflow_encodes_zero_instead_of_nanoo,
    &blocked_data::tests::selected_scale_uses_the_available_normal_range,
    &placement::tests::reservations_are_clipped_merged_and_granularity_aligned,
    &siglip::tests::automatic_output_blocks_respect_weight_transfer_capacity,
    &siglip::tests::terminal_residual_add_fuses_into_following_layer_norm,
};

}  // namespace

std::span<const Check* const> catalogue() noexcept {
  return CATALOGUE;
}

}  // namespace quarn_selfcheck
