#include "runtime/profile/step_builders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quarn/runtime/profile/compute_steps.hpp"

namespace quarn_runtime::detail {

using quarn_compiler::KernelCommand;
using quarn_compiler::Phase;
using quarn_compiler::Transfer;
using quarn_package::ProfileMetadata;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;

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

ProfileStep phase_compute_step(std::uint64_t local_index, std::uint64_t phase,
                               const KernelCommand& first, std::size_t active) {
  const auto& key = first.specialization;
  const auto* label = find_label(first.metadata);
  ProfileStep step{
      .local_index = low_bits(local_index),
      .phase = low_bits(phase),
      .epoch = 0,
      .operation = label != nullptr ? *label : key.operation,
      .kind = ProfileStepKind::Compute,
      .kernel = key.operation,
  };
  auto& metadata = step.metadata;
  metadata.reserve(4 + first.metadata.size());
  metadata.push_back(profile_metadata("role", key.role));
  metadata.push_back(profile_metadata("shape", shape_text(key.shape)));
  metadata.push_back(profile_metadata("worker_count", key.worker_count));
  metadata.push_back(profile_metadata("active_commands", std::uint64_t{active}));
  for (const auto& [name, value] : first.metadata) {
    if (name != "label") metadata.push_back({name, value});
  }
  return step;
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

ProfileStep idle_step(std::uint64_t local_index, quarn_compiler::OpId op, std::uint64_t phase,
                      const KernelCommand* first, std::span<const ProfileMetadata> common) {
  ProfileStep step{
      .local_index = low_bits(local_index),
      .phase = low_bits(phase),
      .epoch = 0,
      .kind = ProfileStepKind::Idle,
  };
  if (first == nullptr) {
    step.operation = fmt::format("idle compute op {}", op.index);
    step.metadata.push_back(profile_metadata("active", false));
    return step;
  }
  const auto& key = first->specialization;
  step.operation = fmt::format("idle during {} ({})", key.operation, key.role);
  step.metadata.reserve(4 + common.size());
  step.metadata.push_back(profile_metadata("active", false));
  step.metadata.push_back(profile_metadata("scheduled_kernel", key.operation));
  step.metadata.push_back(profile_metadata("scheduled_role", key.role));
  step.metadata.push_back(profile_metadata("scheduled_shape", shape_text(key.shape)));
  step.metadata.insert(step.metadata.end(), common.begin(), common.end());
  return step;
}

ProfileStep exchange_step(std::uint64_t local_index, std::uint64_t phase, std::uint64_t epoch,
                          bool active, std::span<const Transfer* const> sends,
                          std::span<const Transfer* const> receives, const KernelCommand* next,
                          bool list_transfers) {
  ProfileStep step{
      .local_index = static_cast<std::uint32_t>(local_index),
      .phase = static_cast<std::uint32_t>(phase),
      .epoch = static_cast<std::uint32_t>(epoch),
      .kind = ProfileStepKind::Exchange,
  };
  if (next != nullptr) {
    step.operation = fmt::format("exchange for {} ({})", next->specialization.operation,
                                 next->specialization.role);
  } else {
    step.operation = fmt::format("exchange phase {}", phase);
  }

  // Byte sums of at most 2^64 / 2^32 transfers cannot overflow 64 bits.
  const auto byte_sum = [](std::span<const Transfer* const> transfers) {
    std::uint64_t sum = 0;
    for (const auto* transfer : transfers) sum += transfer->bytes;
    return sum;
  };
  auto& metadata = step.metadata;
  const std::size_t listed = list_transfers ? sends.size() + receives.size() : 0;
  metadata.reserve(5 + listed + (next ? 2 + next->metadata.size() : 0));
  metadata.push_back(profile_metadata("active", active));
  metadata.push_back(profile_metadata("send_count", std::uint64_t{sends.size()}));
  metadata.push_back(profile_metadata("receive_count", std::uint64_t{receives.size()}));
  metadata.push_back(profile_metadata("send_bytes", byte_sum(sends)));
  metadata.push_back(profile_metadata("receive_bytes", byte_sum(receives)));
  for (std::size_t i = 0; list_transfers && i < sends.size(); ++i) {
    metadata.push_back(
        {fmt::format("send_{}", i),
         fmt::format("tensor={},destination_tile={},bytes={}", sends[i]->tensor.index,
                     sends[i]->destination_tile, sends[i]->bytes)});
  }
  for (std::size_t i = 0; list_transfers && i < receives.size(); ++i) {
    metadata.push_back({fmt::format("receive_{}", i),
                        fmt::format("tensor={},source_tile={},bytes={}", receives[i]->tensor.index,
                                    receives[i]->source_tile, receives[i]->bytes)});
  }
  if (next != nullptr) {
    metadata.push_back(profile_metadata("next_kernel", next->specialization.operation));
    metadata.push_back(profile_metadata("next_role", next->specialization.role));
    for (const auto& [name, value] : next->metadata) {
      if (name != "label") metadata.push_back({"next_" + name, value});
    }
  }
  return step;
}

ProfileStep synchronization_step(const ProfileStep& exchange) {
  const auto kept = [](const ProfileMetadata& entry) {
    const std::string_view name = entry.name;
    return name == "active" || name == "next_kernel" || name == "next_role" ||
           name.starts_with("next_layer");
  };
  // Only the kept entries are copied: the per-transfer texts of a busy tile are most of a step.
  ProfileStep step{
      .local_index = exchange.local_index,
      .phase = exchange.phase,
      .epoch = exchange.epoch,
      .operation = fmt::format("sync before {}", exchange.operation),
      .kind = ProfileStepKind::Synchronization,
      .kernel = exchange.kernel,
  };
  step.metadata.reserve(static_cast<std::size_t>(std::ranges::count_if(exchange.metadata, kept)));
  std::ranges::copy_if(exchange.metadata, std::back_inserter(step.metadata), kept);
  return step;
}

}  // namespace quarn_runtime::detail
