#pragma once

// Per-phase lookups of one schedule by tile, built once and shared by the profiles of all its
// tiles. Without it every profile step scans its whole phase, so profiling every tile of a
// full-chip schedule costs tiles x schedule size; with it each step costs a binary search.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package.hpp"

namespace quarn_runtime {

namespace detail {
class IndexedFacts;
}  // namespace detail

class ProfileScheduleIndex {
 public:
  // Borrows `schedule`, which must outlive the index and stay unchanged. Costs O(n log n) in the
  // number of commands and transfers.
  explicit ProfileScheduleIndex(const quarn_compiler::Schedule& schedule);

  [[nodiscard]] const quarn_compiler::Schedule& schedule() const noexcept { return *schedule_; }

  // The same steps as the free functions of the same names over `schedule()`.
  [[nodiscard]] quarn_package::ProfileStep phase_compute_profile_step(std::uint16_t tile,
                                                                      std::uint64_t local_index,
                                                                      std::uint64_t phase) const;
  [[nodiscard]] quarn_package::ProfileStep idle_compute_profile_step(std::uint64_t local_index,
                                                                     quarn_compiler::OpId op,
                                                                     std::uint64_t phase) const;
  [[nodiscard]] quarn_package::ProfileStep exchange_profile_step(std::uint16_t tile,
                                                                 std::uint64_t local_index,
                                                                 std::uint64_t phase,
                                                                 std::uint64_t epoch,
                                                                 bool active) const;
  // `compact_exchange_profile` applied to `exchange_profile_step`, without building the entries
  // it drops.
  [[nodiscard]] quarn_package::ProfileStep compact_exchange_profile_step(std::uint16_t tile,
                                                                         std::uint64_t local_index,
                                                                         std::uint64_t phase,
                                                                         std::uint64_t epoch,
                                                                         bool active) const;

 private:
  friend class detail::IndexedFacts;

  using TileEntries = std::vector<std::pair<std::uint16_t, std::size_t>>;

  struct PhaseEntry {
    // Compute phase: (tile, command index); exchange phase: (source tile, transfer index). Sorted.
    TileEntries by_tile;
    // Exchange phase: (destination tile, transfer index), sorted.
    TileEntries receives;
    // Compute phase: the entries an idle step of this phase lists after its own.
    std::vector<quarn_package::ProfileMetadata> common;
  };

  [[nodiscard]] const quarn_compiler::KernelCommand* first_command_on(std::uint64_t phase,
                                                                      std::uint16_t tile,
                                                                      std::size_t* count) const;

  const quarn_compiler::Schedule* schedule_;
  std::vector<PhaseEntry> phases_;
};

}  // namespace quarn_runtime
