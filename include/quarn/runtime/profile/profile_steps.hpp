#pragma once

// The profile of one tile program: its ordered profile steps and, per lowered step, where the
// tile must take a timestamp. Every lowered exchange step is measured as two intervals, the
// synchronization before it and the exchange itself.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "quarn/compiler/lowered.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/profile/profile_table.hpp"
#include "quarn/runtime/threads.hpp"

namespace quarn_runtime {

class ProfileScheduleIndex;

// How finely a tile program is profiled.
enum class ProfileGranularity : std::uint8_t {
  // No steps.
  Graph = 0,
  // One step per run of compute or idle lowered steps of one phase; a synchronization and a
  // compacted exchange step per lowered exchange step.
  Phase = 1,
  // One step per lowered compute or idle step; a synchronization and a full exchange step per
  // lowered exchange step.
  Step = 2,
};

std::ostream& operator<<(std::ostream& out, ProfileGranularity granularity);

// The timestamp points of one lowered step.
struct ProfileBoundary {
  // Right after the synchronization that precedes this lowered exchange step.
  bool after_sync = false;
  // Right after this lowered step.
  bool after_step = false;

  friend bool operator==(const ProfileBoundary&, const ProfileBoundary&) = default;
};

std::ostream& operator<<(std::ostream& out, const ProfileBoundary& boundary);

// A tile's profile steps in program order, each `local_index` equal to its position, and one
// boundary per lowered step. Taking the flags in order (entry 0 `after_sync`, entry 0
// `after_step`, entry 1 `after_sync`, ...), the k-th raised flag ends the k-th step.
struct ProfileSteps {
  std::vector<quarn_package::ProfileStep> steps;
  std::vector<ProfileBoundary> boundaries;

  friend bool operator==(const ProfileSteps&, const ProfileSteps&) = default;
};

std::ostream& operator<<(std::ostream& out, const ProfileSteps& profile);

// Checks `program` against the schedule of `index`, the same way whatever the granularity it is
// then profiled at, and fails with the first fault in program order. For each lowered step, in
// this order: "lowered phase {} is not a phase of the schedule ({} phases)"; for a compute step,
// "lowered compute step of op {} in phase {}, an exchange phase" or "lowered compute step of op {}
// in phase {}, a phase of op {}"; for a compute or idle step right after an exchange step of the
// same phase, "one phase lowered to mixed step kinds"; for an idle step in an exchange phase,
// "expected a compute phase". An exchange step may lie in a compute phase. Costs O(steps).
[[nodiscard]] Result<void> check_profile_program(const ProfileScheduleIndex& index,
                                                 const quarn_compiler::LoweredTileProgram& program);

// The profile of `program` at `granularity`. Throws std::logic_error with the message of
// `check_profile_program` when the program contradicts its schedule, at every granularity (Graph
// included). An exchange step of a compute phase lists no transfers. Each step's cost is that of
// scanning its phase; to profile many tiles of one schedule, build a `ProfileScheduleIndex` once
// and use the overload below.
[[nodiscard]] ProfileSteps profile_steps(const quarn_compiler::Schedule& schedule,
                                         const quarn_compiler::LoweredTileProgram& program,
                                         ProfileGranularity granularity);

// The same profile, with every phase lookup answered by `index` in logarithmic time.
[[nodiscard]] ProfileSteps profile_steps(const ProfileScheduleIndex& index,
                                         const quarn_compiler::LoweredTileProgram& program,
                                         ProfileGranularity granularity);

// A tile's profile as a table: the steps `ProfileSteps` holds, as rows, and the same boundaries.
struct ProfileStepsTable {
  ProfileTable steps;
  std::vector<ProfileBoundary> boundaries;

  // The same profile as records.
  [[nodiscard]] ProfileSteps records() const;

  friend bool operator==(const ProfileStepsTable&, const ProfileStepsTable&) = default;
};

std::ostream& operator<<(std::ostream& out, const ProfileStepsTable& profile);

// The profile of `program` built straight into a table: `steps` holds the rows of
// `profile_steps(index, program, granularity).steps`, without building a `ProfileStep`. Throws as
// `profile_steps` does.
[[nodiscard]] ProfileStepsTable profile_steps_table(
    const ProfileScheduleIndex& index, const quarn_compiler::LoweredTileProgram& program,
    ProfileGranularity granularity);

// The profiles of all `programs` of `schedule` as tables, in the order given, each equal to the
// single-program profile, on up to `threads` threads (1 runs inline) that share one
// `ProfileScheduleIndex`. Each program is checked as `check_profile_program` does, at every
// granularity; when some contradict the schedule, fails with the fault of the first of them in
// the order given, as "program of tile {tile}: {fault}". The result, error included, is the same
// on every thread count. When `interrupt` is given and set, the work stops at the next program and
// fails with "interrupted".
[[nodiscard]] Result<std::vector<ProfileStepsTable>> profile_steps_tables(
    const quarn_compiler::Schedule& schedule,
    std::span<const quarn_compiler::LoweredTileProgram> programs, ProfileGranularity granularity,
    unsigned threads = hardware_threads(), const std::atomic<bool>* interrupt = nullptr);

// The phase of an `Exchange` or `IdleCompute` step, or the command's phase of a `Compute` step.
// Never fails.
[[nodiscard]] inline std::uint64_t lowered_step_phase(
    const quarn_compiler::LoweredTileStep& step) noexcept {
  return quarn_compiler::step_phase(step);
}

// The `Exchange` step of logical tile `tile` in epoch `epoch` of phase `phase`: its sends and
// receives in transfer order with their counts and byte sums, and the command that follows in
// phase `phase` + 1 (the tile's first there, else the phase's first). No transfers are listed
// for a compute phase. Throws std::logic_error when `phase` is past the end of `schedule`.
[[nodiscard]] quarn_package::ProfileStep exchange_profile_step(
    const quarn_compiler::Schedule& schedule, std::uint16_t tile, std::uint64_t local_index,
    std::uint64_t phase, std::uint64_t epoch, bool active);

// The `Synchronization` step before the exchange step of the same arguments: "sync before" its
// operation, keeping only "active", "next_kernel", "next_role" and "next_layer..." entries.
[[nodiscard]] quarn_package::ProfileStep synchronization_profile_step(
    const quarn_compiler::Schedule& schedule, std::uint16_t tile, std::uint64_t local_index,
    std::uint64_t phase, std::uint64_t epoch, bool active);

// Shortens an exchange step's metadata to "active", the four counters and the "next_" entries,
// dropping every per-transfer entry.
void compact_exchange_profile(quarn_package::ProfileStep& step);

// Appends the synchronization and exchange steps of lowered step `step_index` of `program` to
// `steps` (the exchange step compacted when `compact` is set) and raises both flags of
// `boundaries[step_index]`. Throws std::logic_error, changing nothing, when that step is not an
// exchange step ("expected a lowered exchange step"), `step_index` is not a step of `program`, or
// `boundaries` does not have one entry per lowered step.
void append_exchange_profile(const quarn_compiler::Schedule& schedule,
                             const quarn_compiler::LoweredTileProgram& program,
                             std::vector<quarn_package::ProfileStep>& steps,
                             std::vector<ProfileBoundary>& boundaries, std::uint64_t step_index,
                             bool compact);

// Host exchange phases that `transfers` host transfers occupy: one per transfer and a rendezvous
// after each but the last, 2 * transfers - 1 (0 for none). Fails with "host phase count overflow"
// when the doubling does not fit 32 bits.
[[nodiscard]] Result<std::uint32_t> host_transfer_phase_count(std::uint32_t transfers);

}  // namespace quarn_runtime
