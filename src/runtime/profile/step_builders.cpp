/*
 * Holds the schedule lookups behind the step builders: phase accessors that throw std::logic_error
 * for a phase the schedule lacks or one of the wrong kind, and the metadata shared by all commands
 * of a compute phase.
 */
#include "runtime/profile/step_builders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quarn_runtime::detail {

using quarn_compiler::KernelCommand;
using quarn_compiler::Phase;
using quarn_package::ProfileMetadata;

std::string missing_phase_message(std::uint64_t phase, std::size_t phases) {
  return fmt::format("lowered phase {} is not a phase of the schedule ({} phases)", phase, phases);
}

const Phase& phase_at(const quarn_compiler::Schedule& schedule, std::uint64_t phase) {
  if (phase >= schedule.phases.size()) {
    throw std::logic_error(missing_phase_message(phase, schedule.phases.size()));
  }
  return schedule.phases[phase];
}

const Phase::Compute& compute_phase_at(const quarn_compiler::Schedule& schedule,
                                       std::uint64_t phase) {
  const auto* compute = std::get_if<Phase::Compute>(&phase_at(schedule, phase).value);
  if (compute == nullptr) throw std::logic_error(NOT_A_COMPUTE_PHASE);
  return *compute;
}

// With no commands the result is empty; with one, it is all of that command's entries except the
// label. Entries keep the first command's metadata order, and each needs an equal value under the
// same name in every other command.
std::vector<ProfileMetadata> common_entries(std::span<const KernelCommand> commands) {
  std::vector<ProfileMetadata> common;
  if (commands.empty()) return common;
  for (const auto& [name, value] : commands.front().metadata) {
    if (name == "label") continue;
    const bool shared = std::ranges::all_of(commands.subspan(1), [&](const KernelCommand& other) {
      const auto found = other.metadata.find(name);
      return found != other.metadata.end() && found->second == value;
    });
    if (shared) common.push_back({name.str(), value.str()});
  }
  return common;
}

}  // namespace quarn_runtime::detail
