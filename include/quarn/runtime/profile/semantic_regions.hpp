#pragma once

// Named semantic regions of a program, each a contiguous range of phases, and the tagging of
// profile steps with the region that holds their phase.

#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "quarn/package.hpp"
#include "quarn/range.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/profile/profile_table.hpp"

namespace quarn_runtime {

struct StaticProfileRegion {
  std::string name;
  quarn::PhaseRange phases;

  friend bool operator==(const StaticProfileRegion&, const StaticProfileRegion&) = default;
};

std::ostream& operator<<(std::ostream& out, const StaticProfileRegion& region);

// Fails with "semantic regions are not ordered and disjoint" unless `regions` are in ascending
// phase order without overlaps (gaps are allowed), as annotation needs them.
[[nodiscard]] Result<void> check_semantic_regions(std::span<const StaticProfileRegion> regions);

// Appends "semantic_region" = the name of the region containing its phase to every step.
// `regions` must be in ascending phase order without overlaps; gaps are allowed. All or nothing:
// fails, tagging no step, first with "semantic regions are not ordered and disjoint" when they
// are not, whatever the steps (none included), then with "profile phase {} is outside the
// semantic regions" for the first step outside every region. Costs O(r + s log r).
[[nodiscard]] Result<void> annotate_semantic_regions(std::vector<quarn_package::ProfileStep>& steps,
                                                     std::span<const StaticProfileRegion> regions);

// The same for the rows of a table, with the same results and failures. Costs O(r + s log r) and
// one pass over the table's metadata.
[[nodiscard]] Result<void> annotate_semantic_regions(ProfileTable& steps,
                                                     std::span<const StaticProfileRegion> regions);

}  // namespace quarn_runtime
