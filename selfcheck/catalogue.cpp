// The fixed catalogue. Each section's checks are defined beside each other in checks/; an entry
// here only points at one. Keep the array in byte order of the registered names.

#include "catalogue.hpp"

#include <array>

namespace quarn_selfcheck {

namespace placement::tests {
extern const Check reservations_are_clipped_merged_and_granularity_aligned;
}  // namespace placement::tests

namespace {

constinit const std::array CATALOGUE{
    &placement::tests::reservations_are_clipped_merged_and_granularity_aligned,
};

}  // namespace

std::span<const Check* const> catalogue() noexcept { return CATALOGUE; }

}  // namespace quarn_selfcheck
