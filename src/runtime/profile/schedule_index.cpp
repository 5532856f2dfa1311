#include "quarn/runtime/profile/schedule_index.hpp"

#include <algorithm>
#include <variant>

#include "runtime/profile/step_builders.hpp"

namespace quarn_runtime {

using quarn_compiler::KernelCommand;
using quarn_compiler::Phase;
using quarn_compiler::Transfer;
using quarn_package::ProfileStep;

namespace {

// The entries of `tile` in a list sorted by (tile, index): its items in list order.
template <class Entries>
auto entries_of(const Entries& entries, std::uint16_t tile) {
  return std::ranges::equal_range(entries, tile, {}, [](const auto& entry) { return entry.first; });
}

}  // namespace

ProfileScheduleIndex::ProfileScheduleIndex(const quarn_compiler::Schedule& schedule)
    : schedule_(&schedule), phases_(schedule.phases.size()) {
  for (std::size_t p = 0; p < schedule.phases.size(); ++p) {
    auto& entry = phases_[p];
    if (const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[p].value)) {
      entry.by_tile.reserve(compute->commands.size());
      for (std::size_t i = 0; i < compute->commands.size(); ++i) {
        entry.by_tile.emplace_back(compute->commands[i].tile, i);
      }
      entry.common = detail::common_entries(compute->commands);
    } else {
      const auto& transfers = std::get<Phase::Exchange>(schedule.phases[p].value).transfers;
      entry.by_tile.reserve(transfers.size());
      entry.receives.reserve(transfers.size());
      for (std::size_t i = 0; i < transfers.size(); ++i) {
        entry.by_tile.emplace_back(transfers[i].source_tile, i);
        entry.receives.emplace_back(transfers[i].destination_tile, i);
      }
      std::ranges::sort(entry.receives);
    }
    std::ranges::sort(entry.by_tile);
  }
}

const KernelCommand* ProfileScheduleIndex::first_command_on(std::uint64_t phase, std::uint16_t tile,
                                                            std::size_t* count) const {
  const auto& compute = detail::compute_phase_at(*schedule_, phase);
  const auto on_tile = entries_of(phases_[phase].by_tile, tile);
  if (count != nullptr) *count = on_tile.size();
  return on_tile.empty() ? nullptr : &compute.commands[on_tile.front().second];
}

ProfileStep ProfileScheduleIndex::phase_compute_profile_step(std::uint16_t tile,
                                                             std::uint64_t local_index,
                                                             std::uint64_t phase) const {
  std::size_t active = 0;
  const auto* first = first_command_on(phase, tile, &active);
  if (first == nullptr) {
    const auto& compute = std::get<Phase::Compute>(schedule_->phases[phase].value);
    return idle_compute_profile_step(local_index, compute.op, phase);
  }
  return detail::phase_compute_step(local_index, phase, *first, active);
}

ProfileStep ProfileScheduleIndex::idle_compute_profile_step(std::uint64_t local_index,
                                                            quarn_compiler::OpId op,
                                                            std::uint64_t phase) const {
  const auto* compute = std::get_if<Phase::Compute>(&detail::phase_at(*schedule_, phase).value);
  if (compute == nullptr || compute->commands.empty()) {
    return detail::idle_step(local_index, op, phase, nullptr, {});
  }
  return detail::idle_step(local_index, op, phase, &compute->commands.front(),
                           phases_[phase].common);
}

ProfileStep ProfileScheduleIndex::exchange_profile_step(std::uint16_t tile,
                                                        std::uint64_t local_index,
                                                        std::uint64_t phase, std::uint64_t epoch,
                                                        bool active) const {
  return exchange_step(tile, local_index, phase, epoch, active, true);
}

ProfileStep ProfileScheduleIndex::compact_exchange_profile_step(std::uint16_t tile,
                                                                std::uint64_t local_index,
                                                                std::uint64_t phase,
                                                                std::uint64_t epoch,
                                                                bool active) const {
  return exchange_step(tile, local_index, phase, epoch, active, false);
}

ProfileStep ProfileScheduleIndex::exchange_step(std::uint16_t tile, std::uint64_t local_index,
                                                std::uint64_t phase, std::uint64_t epoch,
                                                bool active, bool list_transfers) const {
  std::vector<const Transfer*> sends;
  std::vector<const Transfer*> receives;
  if (const auto* exchange =
          std::get_if<Phase::Exchange>(&detail::phase_at(*schedule_, phase).value)) {
    for (const auto& [source, i] : entries_of(phases_[phase].by_tile, tile)) {
      sends.push_back(&exchange->transfers[i]);
    }
    for (const auto& [destination, i] : entries_of(phases_[phase].receives, tile)) {
      receives.push_back(&exchange->transfers[i]);
    }
  }
  const KernelCommand* next = nullptr;
  if (phase + 1 < schedule_->phases.size()) {
    if (const auto* compute = std::get_if<Phase::Compute>(&schedule_->phases[phase + 1].value);
        compute != nullptr && !compute->commands.empty()) {
      next = first_command_on(phase + 1, tile, nullptr);
      if (next == nullptr) next = &compute->commands.front();
    }
  }
  return detail::exchange_step(local_index, phase, epoch, active, sends, receives, next,
                               list_transfers);
}

}  // namespace quarn_runtime
