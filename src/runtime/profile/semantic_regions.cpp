#include "quarn/runtime/profile/semantic_regions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "common/debug_list.hpp"

namespace quarn_runtime {

Result<void> annotate_semantic_regions(std::vector<quarn_package::ProfileStep>& steps,
                                       std::span<const StaticProfileRegion> regions) {
  // No step to tag: any region list will do.
  if (steps.empty()) return {};
  // Bisection needs ascending, disjoint ranges; anything else would tag steps arbitrarily.
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const auto& phases = regions[i].phases;
    if (phases.start > phases.end || (i > 0 && regions[i - 1].phases.end > phases.start)) {
      return fail("semantic regions are not ordered and disjoint");
    }
  }

  // Find every step's region before tagging any, so a failure leaves every step unchanged.
  std::vector<const StaticProfileRegion*> found;
  found.reserve(steps.size());
  for (const auto& step : steps) {
    const std::uint64_t phase = step.phase;
    const auto region = std::ranges::partition_point(
        regions, [phase](const StaticProfileRegion& r) { return r.phases.end <= phase; });
    if (region == regions.end() || !region->phases.contains(phase)) {
      return fail(fmt::format("profile phase {} is outside the semantic regions", phase));
    }
    found.push_back(&*region);
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].metadata.push_back({"semantic_region", found[i]->name});
  }
  return {};
}

std::ostream& operator<<(std::ostream& out, const StaticProfileRegion& region) {
  out << "StaticProfileRegion { name: ";
  quarn::detail::write_quoted(out, region.name);
  return out << ", phases: " << region.phases << " }";
}

}  // namespace quarn_runtime
