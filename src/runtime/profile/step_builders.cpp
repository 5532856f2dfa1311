#include "runtime/profile/step_builders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quarn_runtime::detail {

using quarn_compiler::KernelCommand;
using quarn_compiler::Phase;
using quarn_package::ProfileMetadata;

const Phase& phase_at(const quarn_compiler::Schedule& schedule, std::uint64_t phase) {
  if (phase >= schedule.phases.size()) {
    throw std::logic_error(
        fmt::format("lowered phase {} is not a phase of the schedule ({} phases)", phase,
                    schedule.phases.size()));
  }
  return schedule.phases[phase];
}

const Phase::Compute& compute_phase_at(const quarn_compiler::Schedule& schedule,
                                       std::uint64_t phase) {
  const auto* compute = std::get_if<Phase::Compute>(&phase_at(schedule, phase).value);
  if (compute == nullptr) throw std::logic_error("expected a compute phase");
  return *compute;
}

void check_compute_command(const quarn_compiler::Schedule& schedule,
                           const quarn_compiler::LoweredComputeCommand& command) {
  const auto* compute = std::get_if<Phase::Compute>(&phase_at(schedule, command.phase).value);
  if (compute == nullptr) {
    throw std::logic_error(
        fmt::format("lowered compute step of op {} in phase {}, an exchange phase",
                    command.op.index, command.phase));
  }
  if (compute->op.index != command.op.index) {
    throw std::logic_error(
        fmt::format("lowered compute step of op {} in phase {}, a phase of op {}", command.op.index,
                    command.phase, compute->op.index));
  }
}

std::vector<ProfileMetadata> common_entries(std::span<const KernelCommand> commands) {
  std::vector<ProfileMetadata> common;
  if (commands.empty()) return common;
  for (const auto& [name, value] : commands.front().metadata) {
    if (name == "label") continue;
    const bool shared = std::ranges::all_of(commands.subspan(1), [&](const KernelCommand& other) {
      const auto found = other.metadata.find(name);
      return found != other.metadata.end() && found->second == value;
    });
    if (shared) common.push_back({name, value});
  }
  return common;
}

}  // namespace quarn_runtime::detail
