#pragma once

// The same program profiled twice, compared: how the cycles of each semantic region and kernel
// changed, and which phases found another critical tile.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "quarn/runtime/error.hpp"
#include "quarn/runtime/profile/percent.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/runtime/profile/profile_summary.hpp"
#include "quarn/runtime/threads.hpp"

namespace quarn_runtime {

// Cycles before and after.
struct CycleChange {
  std::uint64_t before{};
  std::uint64_t after{};

  // `after - before`, saturated to the range of `std::int64_t`.
  [[nodiscard]] std::int64_t change() const noexcept;
  // The change in percent of `before`; none when `before` is 0.
  [[nodiscard]] std::optional<double> percent() const noexcept;
  // Whether `after` exceeds `before` by more than `limit` percent of it, exactly; any growth from
  // 0 does.
  [[nodiscard]] bool grew_more_than(const Percent& limit) const noexcept;

  friend bool operator==(const CycleChange&, const CycleChange&) = default;
};

struct NamedCycleChange {
  std::string name;
  CycleChange cycles;

  friend bool operator==(const NamedCycleChange&, const NamedCycleChange&) = default;
};

// A phase whose critical tile is another tile after than before.
struct CriticalTileChange {
  PhaseCriticalTile before;
  PhaseCriticalTile after;

  friend bool operator==(const CriticalTileChange&, const CriticalTileChange&) = default;
};

struct ProfileDiff {
  // Every sample's cycles, and the longest tile's.
  CycleChange total_cycles;
  CycleChange longest_tile_cycles;
  // By the size of the change, largest first, ties by name in byte order; a name that only one
  // side has counts 0 cycles on the other.
  std::vector<NamedCycleChange> regions;
  std::vector<NamedCycleChange> kernels;
  // In phase order.
  std::vector<CriticalTileChange> critical_tiles;

  friend bool operator==(const ProfileDiff&, const ProfileDiff&) = default;
};

// Compares the summaries of two profiles of the same program: the same physical tiles in the same
// order, each with the same steps in the same order; only the cycles may differ. Fails with the
// first fault of `before` as `check_profile_report` words it, after "before: ", then with that of
// `after` after "after: ", then with the first difference, in tile and sample order:
// "the reports have {} tiles before and {} after",
// "tile {} of the reports is physical tile {} before and {} after",
// "physical tile {} has {} samples before and {} after", or "physical tile {}, sample {}: " and
// the first field of the step that differs, such as "phase 3 before, 4 after" or
// "metadata entry 2: layer=0 before, layer=1 after". Works on up to `threads` threads with the
// same result on every count.
[[nodiscard]] Result<ProfileDiff> diff_profiles(const ColumnarProfileReport& before,
                                                const ColumnarProfileReport& after,
                                                unsigned threads = hardware_threads());

// The comparison of two summaries, without checking that they are of the same program.
[[nodiscard]] ProfileDiff diff_summaries(const ProfileSummary& before, const ProfileSummary& after);

std::ostream& operator<<(std::ostream& out, const CycleChange& change);
std::ostream& operator<<(std::ostream& out, const NamedCycleChange& change);
std::ostream& operator<<(std::ostream& out, const CriticalTileChange& change);
std::ostream& operator<<(std::ostream& out, const ProfileDiff& diff);

}  // namespace quarn_runtime
