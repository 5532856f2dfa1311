#include "quarn/io/memory_peak.hpp"

#include <algorithm>
#include <ostream>
#include <vector>

namespace quarn_io {
namespace {

bool counted(const quarn_package::memory_profile::MemoryRegion& region) {
  return region.category != "home_alias" && region.size != 0 &&
         region.live_from < region.live_until;
}

}  // namespace

MemoryPeak memory_peak(const quarn_package::memory_profile::TileMemory& tile) {
  // +size where a region starts and -size where it ends; ends sort before starts at one phase,
  // since a region is no longer live in its `live_until` phase.
  struct Change {
    std::uint64_t phase;
    bool starts;
    std::uint32_t size;
  };
  std::vector<Change> changes;
  for (const auto& region : tile.regions) {
    if (!counted(region)) continue;
    changes.push_back({region.live_from, true, region.size});
    changes.push_back({region.live_until, false, region.size});
  }
  std::ranges::sort(changes, [](const Change& a, const Change& b) {
    return a.phase != b.phase ? a.phase < b.phase : a.starts < b.starts;
  });

  MemoryPeak peak;
  std::uint64_t in_use = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    in_use = changes[i].starts ? in_use + changes[i].size : in_use - changes[i].size;
    const bool phase_done = i + 1 == changes.size() || changes[i + 1].phase != changes[i].phase;
    if (phase_done && in_use > peak.bytes) {
      peak.bytes = in_use;
      peak.phase = changes[i].phase;
    }
  }
  if (peak.bytes == 0) return peak;
  for (const auto& region : tile.regions) {
    if (!counted(region) || region.live_from > peak.phase || region.live_until <= peak.phase) {
      continue;
    }
    auto& bytes = region.category == "home"               ? peak.home_bytes
                  : region.category == "exchange_staging" ? peak.exchange_staging_bytes
                                                          : peak.other_bytes;
    bytes += region.size;
  }
  return peak;
}

std::ostream& operator<<(std::ostream& out, const MemoryPeak& peak) {
  return out << "MemoryPeak { bytes: " << peak.bytes << ", phase: " << peak.phase
             << ", home_bytes: " << peak.home_bytes
             << ", exchange_staging_bytes: " << peak.exchange_staging_bytes
             << ", other_bytes: " << peak.other_bytes << " }";
}

}  // namespace quarn_io
