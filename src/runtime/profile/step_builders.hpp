#pragma once

// The step builders shared by the scanning functions and `ProfileScheduleIndex`: each takes the
// facts its step describes already looked up, so both paths build identical steps.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package.hpp"

namespace quarn_runtime::detail {

// Steps keep the low 32 bits of machine-word indices and phases.
[[nodiscard]] constexpr std::uint32_t low_bits(std::uint64_t value) noexcept {
  return static_cast<std::uint32_t>(value);
}

// The "label" entry of command metadata, or null.
[[nodiscard]] inline const std::string* find_label(
    const std::map<std::string, std::string>& metadata) {
  const auto label = metadata.find("label");
  return label == metadata.end() ? nullptr : &label->second;
}

// `schedule.phases[phase]`; throws std::logic_error when the lowered program names a phase past
// the end of its schedule.
[[nodiscard]] const quarn_compiler::Phase& phase_at(const quarn_compiler::Schedule& schedule,
                                                    std::uint64_t phase);

// The compute phase `phase`; throws std::logic_error ("expected a compute phase") for an
// exchange phase.
[[nodiscard]] const quarn_compiler::Phase::Compute& compute_phase_at(
    const quarn_compiler::Schedule& schedule, std::uint64_t phase);

// The `Compute` step of a tile whose first command in `phase` is `first`, of `active` commands.
[[nodiscard]] quarn_package::ProfileStep phase_compute_step(
    std::uint64_t local_index, std::uint64_t phase, const quarn_compiler::KernelCommand& first,
    std::size_t active);

// Entries of the first command's metadata, "label" excepted, whose value every command shares.
[[nodiscard]] std::vector<quarn_package::ProfileMetadata> common_entries(
    std::span<const quarn_compiler::KernelCommand> commands);

// The `Idle` step of a phase whose first command is `first` (none for an exchange phase or a
// compute phase without commands) and whose shared entries are `common`.
[[nodiscard]] quarn_package::ProfileStep idle_step(
    std::uint64_t local_index, quarn_compiler::OpId op, std::uint64_t phase,
    const quarn_compiler::KernelCommand* first,
    std::span<const quarn_package::ProfileMetadata> common);

// The `Exchange` step of a tile with these sends and receives (in transfer order) and the command
// `next` that follows the exchange, if any. Without `list_transfers`, the "send_{i}" and
// "receive_{i}" entries are left out: the step `compact_exchange_profile` leaves.
[[nodiscard]] quarn_package::ProfileStep exchange_step(
    std::uint64_t local_index, std::uint64_t phase, std::uint64_t epoch, bool active,
    std::span<const quarn_compiler::Transfer* const> sends,
    std::span<const quarn_compiler::Transfer* const> receives,
    const quarn_compiler::KernelCommand* next, bool list_transfers);

// The `Synchronization` step before `exchange`.
[[nodiscard]] quarn_package::ProfileStep synchronization_step(
    const quarn_package::ProfileStep& exchange);

}  // namespace quarn_runtime::detail
