#include "quarn/runtime/profile/compute_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <variant>

#include "runtime/profile/step_builders.hpp"

namespace quarn_runtime {

using detail::find_label;
using detail::low_bits;
using quarn_compiler::KernelCommand;
using quarn_compiler::Phase;
using quarn_package::ProfileMetadata;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;

std::string shape_text(const std::vector<std::uint64_t>& shape) {
  return fmt::format("{}", fmt::join(shape, "x"));
}

ProfileStep compute_profile_step(std::uint64_t local_index,
                                 const quarn_compiler::LoweredComputeCommand& command) {
  const auto& key = command.specialization;
  ProfileStep step{
      .local_index = low_bits(local_index),
      .phase = low_bits(command.phase),
      .epoch = 0,
      .kind = ProfileStepKind::Compute,
      .kernel = key.operation,
  };
  if (const auto* label = find_label(command.metadata)) {
    step.operation = *label;
  } else if (key.role.empty()) {
    step.operation = key.operation;
  } else {
    step.operation = fmt::format("{} ({})", key.operation, key.role);
  }

  auto& metadata = step.metadata;
  metadata.reserve(6 + 2 * command.inputs.size() + command.arguments.size() +
                   command.metadata.size());
  metadata.push_back(profile_metadata("role", key.role));
  metadata.push_back(profile_metadata("shape", shape_text(key.shape)));
  metadata.push_back(profile_metadata("worker_count", key.worker_count));
  metadata.push_back(profile_metadata("alignment", key.alignment));
  metadata.push_back(profile_metadata("output_tensor", command.output.index));
  metadata.push_back(
      profile_metadata("output_address", fmt::format("0x{:x}", command.output_address)));
  const auto pairs = std::min(command.inputs.size(), command.input_addresses.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    metadata.push_back(
        profile_metadata(fmt::format("input_{}_tensor", i), command.inputs[i].index));
    metadata.push_back(profile_metadata(fmt::format("input_{}_address", i),
                                        fmt::format("0x{:x}", command.input_addresses[i])));
  }
  for (std::size_t i = 0; i < command.arguments.size(); ++i) {
    metadata.push_back(profile_metadata(fmt::format("argument_{}", i), command.arguments[i]));
  }
  for (const auto& [name, value] : command.metadata) metadata.push_back({name, value});
  return step;
}

ProfileStep phase_compute_profile_step(const quarn_compiler::Schedule& schedule, std::uint16_t tile,
                                       std::uint64_t local_index, std::uint64_t phase) {
  const auto& compute = detail::compute_phase_at(schedule, phase);
  const KernelCommand* first = nullptr;
  std::size_t active = 0;
  for (const auto& command : compute.commands) {
    if (command.tile != tile) continue;
    if (first == nullptr) first = &command;
    ++active;
  }
  if (first == nullptr) return idle_compute_profile_step(schedule, local_index, compute.op, phase);
  return detail::phase_compute_step(local_index, phase, *first, active);
}

ProfileStep idle_compute_profile_step(const quarn_compiler::Schedule& schedule,
                                      std::uint64_t local_index, quarn_compiler::OpId op,
                                      std::uint64_t phase) {
  const auto* compute = std::get_if<Phase::Compute>(&detail::phase_at(schedule, phase).value);
  if (compute == nullptr || compute->commands.empty()) {
    return detail::idle_step(local_index, op, phase, nullptr, {});
  }
  return detail::idle_step(local_index, op, phase, &compute->commands.front(),
                           detail::common_entries(compute->commands));
}

}  // namespace quarn_runtime
