/*
 * Builds single profile steps for a lowered compute command, for one tile's share of a compute
 * phase, or for an idle step. Each builder runs inside detail::single_step, which hands it the
 * step list, scratch space and idle facts it fills. The ScanningFacts methods answer the builders'
 * questions about a schedule by linearly scanning one phase's commands or transfers, with no index
 * built ahead.
 */
#include "quarn/runtime/profile/compute_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <variant>

#include "runtime/profile/step_builders.hpp"
#include "runtime/profile/step_facts.hpp"

namespace quarn_runtime {

using quarn_compiler::KernelCommand;
using quarn_compiler::Phase;
using quarn_package::ProfileMetadata;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;

// Joins the dimensions with "x", so {2, 3, 4} gives "2x3x4" and an empty shape gives an empty
// string.
std::string shape_text(const std::vector<std::uint64_t>& shape) {
  return fmt::format("{}", fmt::join(shape, "x"));
}

ProfileStep compute_profile_step(std::uint64_t local_index,
                                 const quarn_compiler::LoweredComputeCommand& command) {
  return detail::single_step(
      [&](detail::StepList& list, detail::BuilderScratch& scratch, detail::IdleFacts&) {
        detail::build_compute_step(list, scratch, local_index, command);
      });
}

ProfileStep phase_compute_profile_step(const quarn_compiler::Schedule& schedule, std::uint16_t tile,
                                       std::uint64_t local_index, std::uint64_t phase) {
  return detail::single_step(
      [&](detail::StepList& list, detail::BuilderScratch& scratch, detail::IdleFacts& idle) {
        detail::build_phase_compute(detail::ScanningFacts{schedule}, list, scratch, idle, tile,
                                    local_index, phase);
      });
}

ProfileStep idle_compute_profile_step(const quarn_compiler::Schedule& schedule,
                                      std::uint64_t local_index, quarn_compiler::OpId op,
                                      std::uint64_t phase) {
  return detail::single_step(
      [&](detail::StepList& list, detail::BuilderScratch& scratch, detail::IdleFacts& idle) {
        // The idle facts must be filled before build_idle_step reads idle.first and idle.common.
        detail::ScanningFacts{schedule}.idle(phase, idle);
        detail::build_idle_step(list, scratch, local_index, op, phase, idle.first, idle.common);
      });
}

namespace detail {

// Walks every command of the phase. `first` points at the first command on `tile` and `active`
// counts that tile's commands, so a tile with none gets a null `first` and zero.
ComputeFacts ScanningFacts::compute(std::uint16_t tile, std::uint64_t phase) const {
  const auto& phase_commands = compute_phase_at(schedule, phase);
  ComputeFacts facts{.first = nullptr, .active = 0, .op = phase_commands.op};
  for (const auto& command : phase_commands.commands) {
    if (command.tile != tile) continue;
    if (facts.first == nullptr) facts.first = &command;
    ++facts.active;
  }
  return facts;
}

// A non-compute phase and a compute phase with no commands give the same answer: a null `first`
// and empty `common`.
void ScanningFacts::idle(std::uint64_t phase, IdleFacts& out) const {
  const auto* compute = std::get_if<Phase::Compute>(&phase_at(schedule, phase).value);
  if (compute == nullptr || compute->commands.empty()) {
    out.first = nullptr;
    out.common = {};
    return;
  }
  out.first = &compute->commands.front();
  // The common entries are taken over every command of the phase, whatever its tile, and `common`
  // is set from `owned` once that is filled.
  out.owned = common_entries(compute->commands);
  out.common = out.owned;
}

void ScanningFacts::exchange(std::uint16_t tile, std::uint64_t phase, ExchangeFacts& out) const {
  // The lists are cleared first so that an `out` reused across calls does not collect transfers
  // from earlier phases.
  out.sends.clear();
  out.receives.clear();
  if (const auto* exchange = std::get_if<Phase::Exchange>(&phase_at(schedule, phase).value)) {
    for (const auto& transfer : exchange->transfers) {
      // A transfer whose source and destination are both `tile` lands in both lists.
      if (transfer.source_tile == tile) out.sends.push_back(&transfer);
      if (transfer.destination_tile == tile) out.receives.push_back(&transfer);
    }
  }
  // The lambda yields the first command on `tile` in a compute phase, or null when the tile has
  // none there.
  out.next = next_command(schedule, phase, [&](const Phase::Compute& compute) {
    const auto on_tile = std::ranges::find(compute.commands, tile, &KernelCommand::tile);
    return on_tile != compute.commands.end() ? &*on_tile : nullptr;
  });
}

}  // namespace detail

}  // namespace quarn_runtime
