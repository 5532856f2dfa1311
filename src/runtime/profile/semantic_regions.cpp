/*
 * Tags profile steps, in step vectors or in profile tables, with the name of the semantic region
 * whose phase range holds each step's phase. The regions are first checked to be ordered and
 * disjoint, which lets each lookup bisect. A step outside every region makes the whole call fail.
 */
#include "quarn/runtime/profile/semantic_regions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "common/debug_list.hpp"

namespace quarn_runtime {

namespace {

// The region holding each phase of `phases` (one per step, in order), or the failure of the
// first step outside every region. REQUIRES: `regions` pass `check_semantic_regions`, which
// bisection needs; anything else would tag steps arbitrarily.
template <class Phases>
Result<std::vector<const StaticProfileRegion*>> regions_of(
    std::size_t steps, Phases&& phase_of, std::span<const StaticProfileRegion> regions) {
  std::vector<const StaticProfileRegion*> found;
  found.reserve(steps);
  for (std::size_t i = 0; i < steps; ++i) {
    const std::uint64_t phase = phase_of(i);
    // Finds the first region whose end is past the phase. With regions ending at 4 and 10, phase 4
    // lands in the second; that region must then contain it, so a phase in a gap between regions
    // fails.
    const auto region = std::ranges::partition_point(
        regions, [phase](const StaticProfileRegion& r) { return r.phases.end <= phase; });
    if (region == regions.end() || !region->phases.contains(phase)) {
      return fail(fmt::format("profile phase {} is outside the semantic regions", phase));
    }
    found.push_back(&*region);
  }
  return found;
}

}  // namespace

Result<void> check_semantic_regions(std::span<const StaticProfileRegion> regions) {
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const auto& phases = regions[i].phases;
    // Each range needs start ≤ end and must begin no earlier than the previous one ends; empty
    // ranges and an empty list pass.
    if (phases.start > phases.end || (i > 0 && regions[i - 1].phases.end > phases.start)) {
      return fail("semantic regions are not ordered and disjoint");
    }
  }
  return {};
}

Result<void> annotate_semantic_regions(std::vector<quarn_package::ProfileStep>& steps,
                                       std::span<const StaticProfileRegion> regions) {
  if (auto checked = check_semantic_regions(regions); !checked) return checked;
  // Every step's region is found before any is tagged, so a failure leaves every step unchanged.
  const auto found = regions_of(
      steps.size(), [&](std::size_t i) { return steps[i].phase; }, regions);
  if (!found) return std::unexpected(found.error());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].metadata.push_back({"semantic_region", (*found)[i]->name});
  }
  return {};
}

Result<void> annotate_semantic_regions(ProfileTable& steps,
                                       std::span<const StaticProfileRegion> regions) {
  if (auto checked = check_semantic_regions(regions); !checked) return checked;
  // A table with no rows has nothing to tag.
  if (steps.empty()) return {};
  const auto found = regions_of(
      steps.size(), [&](std::size_t i) { return steps.rows()[i].phase; }, regions);
  if (!found) return std::unexpected(found.error());
  // The views point at the regions' names until append_to_rows interns them; tagging through the
  // table lets repeated pairs in the same region keep sharing their cells.
  std::vector<std::string_view> names;
  names.reserve(found->size());
  for (const auto* region : *found) names.push_back(region->name);
  steps.append_to_rows("semantic_region", names);
  return {};
}

std::ostream& operator<<(std::ostream& out, const StaticProfileRegion& region) {
  out << "StaticProfileRegion { name: ";
  quarn::detail::write_quoted(out, region.name);
  return out << ", phases: " << region.phases << " }";
}

}  // namespace quarn_runtime
