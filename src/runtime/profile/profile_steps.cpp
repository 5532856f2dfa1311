#include "quarn/runtime/profile/profile_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "common/debug_list.hpp"
#include "common/overloaded.hpp"
#include "common/parallel_for_tiles.hpp"
#include "quarn/arithmetic.hpp"
#include "quarn/exchange.hpp"
#include "quarn/runtime/profile/compute_steps.hpp"
#include "quarn/runtime/profile/schedule_index.hpp"
#include "runtime/profile/step_builders.hpp"

namespace quarn_runtime {

using quarn_compiler::KernelCommand;
using quarn_compiler::LoweredTileProgram;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::Transfer;
using quarn_package::ProfileMetadata;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;

namespace {

// `exchange_profile_step`, or without `list_transfers` the step `compact_exchange_profile` leaves
// of it.
ProfileStep scanned_exchange_step(const Schedule& schedule, std::uint16_t tile,
                                  std::uint64_t local_index, std::uint64_t phase,
                                  std::uint64_t epoch, bool active, bool list_transfers) {
  std::vector<const Transfer*> sends;
  std::vector<const Transfer*> receives;
  if (const auto* exchange =
          std::get_if<Phase::Exchange>(&detail::phase_at(schedule, phase).value)) {
    for (const auto& transfer : exchange->transfers) {
      if (transfer.source_tile == tile) sends.push_back(&transfer);
      if (transfer.destination_tile == tile) receives.push_back(&transfer);
    }
  }
  const KernelCommand* next = nullptr;
  if (phase + 1 < schedule.phases.size()) {
    if (const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[phase + 1].value);
        compute != nullptr && !compute->commands.empty()) {
      const auto& commands = compute->commands;
      const auto on_tile = std::ranges::find(commands, tile, &KernelCommand::tile);
      next = on_tile != commands.end() ? &*on_tile : &commands.front();
    }
  }
  return detail::exchange_step(local_index, phase, epoch, active, sends, receives, next,
                               list_transfers);
}

// The profile builders answered by scanning each phase of the schedule.
struct ScanningBuilders {
  const Schedule& schedule;

  [[nodiscard]] ProfileStep phase_compute_profile_step(std::uint16_t tile, std::uint64_t local,
                                                       std::uint64_t phase) const {
    return quarn_runtime::phase_compute_profile_step(schedule, tile, local, phase);
  }
  [[nodiscard]] ProfileStep idle_compute_profile_step(std::uint64_t local, quarn_compiler::OpId op,
                                                      std::uint64_t phase) const {
    return quarn_runtime::idle_compute_profile_step(schedule, local, op, phase);
  }
  [[nodiscard]] ProfileStep exchange_profile_step(std::uint16_t tile, std::uint64_t local,
                                                  std::uint64_t phase, std::uint64_t epoch,
                                                  bool active) const {
    return scanned_exchange_step(schedule, tile, local, phase, epoch, active, true);
  }
  [[nodiscard]] ProfileStep compact_exchange_profile_step(std::uint16_t tile, std::uint64_t local,
                                                          std::uint64_t phase, std::uint64_t epoch,
                                                          bool active) const {
    return scanned_exchange_step(schedule, tile, local, phase, epoch, active, false);
  }
};

// Where in a profile the last exchange pair was built, so that the next epoch of the same phase
// copies it instead of looking up and formatting the same texts again: the steps of one tile's
// exchange phase differ between epochs only in their epoch and position, as long as the
// activity is the same.
struct ExchangeRepeat {
  bool valid = false;
  std::uint64_t phase = 0;
  bool active = false;
  // The position of the pair's synchronization step.
  std::size_t sync_index = 0;
};

template <class Builders>
void append_exchange(const Builders& builders, const LoweredTileProgram& program,
                     std::vector<ProfileStep>& steps, std::vector<ProfileBoundary>& boundaries,
                     std::uint64_t step_index, bool compact, ExchangeRepeat* repeat = nullptr) {
  if (boundaries.size() != program.steps.size()) {
    throw std::logic_error(fmt::format("expected {} profile boundaries, got {}",
                                       program.steps.size(), boundaries.size()));
  }
  if (step_index >= program.steps.size()) {
    throw std::logic_error(fmt::format("lowered step {} is past the end of a program of {} steps",
                                       step_index, program.steps.size()));
  }
  const auto* exchange = std::get_if<LoweredTileStep::Exchange>(&program.steps[step_index].value);
  if (exchange == nullptr) throw std::logic_error("expected a lowered exchange step");

  // Build both steps before touching the lists, so a throwing builder leaves them unchanged.
  const bool active = quarn_compiler::exchange_is_active(*exchange);
  const std::uint64_t count = steps.size();
  ProfileStep sync_step;
  ProfileStep exchange_step;
  if (repeat != nullptr && repeat->valid && repeat->phase == exchange->phase &&
      repeat->active == active) {
    sync_step = steps[repeat->sync_index];
    exchange_step = steps[repeat->sync_index + 1];
    sync_step.epoch = exchange_step.epoch = static_cast<std::uint32_t>(exchange->epoch);
    exchange_step.local_index = static_cast<std::uint32_t>(count + 1);
  } else {
    // The compact step is built without the entries compaction drops; the synchronization step
    // keeps none of those either.
    exchange_step = compact
                        ? builders.compact_exchange_profile_step(
                              program.tile, count + 1, exchange->phase, exchange->epoch, active)
                        : builders.exchange_profile_step(program.tile, count + 1, exchange->phase,
                                                         exchange->epoch, active);
    sync_step = detail::synchronization_step(exchange_step);
  }
  sync_step.local_index = static_cast<std::uint32_t>(count);

  steps.reserve(steps.size() + 2);
  steps.push_back(std::move(sync_step));
  steps.push_back(std::move(exchange_step));
  boundaries[step_index].after_sync = true;
  boundaries[step_index].after_step = true;
  if (repeat != nullptr) {
    *repeat = {.valid = true, .phase = exchange->phase, .active = active, .sync_index = count};
  }
}

// How many profile steps `profile_with` makes of `lowered`: one per compute, idle or exchange step
// and one more per exchange (its synchronization), except that at phase granularity the compute
// and idle steps of one phase make one step.
std::size_t profile_step_count(std::span<const LoweredTileStep> lowered,
                               ProfileGranularity granularity) {
  const auto is_exchange = [](const LoweredTileStep& step) {
    return std::holds_alternative<LoweredTileStep::Exchange>(step.value);
  };
  switch (granularity) {
    case ProfileGranularity::Graph:
      return 0;
    case ProfileGranularity::Step:
      return lowered.size() + static_cast<std::size_t>(std::ranges::count_if(lowered, is_exchange));
    case ProfileGranularity::Phase:
      break;
  }
  std::size_t count = 0;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (is_exchange(lowered[i])) {
      count += 2;
    } else if (i == 0 || is_exchange(lowered[i - 1]) ||
               lowered_step_phase(lowered[i - 1]) != lowered_step_phase(lowered[i])) {
      ++count;
    }
  }
  return count;
}

template <class Builders>
ProfileSteps profile_with(const Builders& builders, const LoweredTileProgram& program,
                          ProfileGranularity granularity) {
  ProfileSteps profile{.boundaries = std::vector<ProfileBoundary>(program.steps.size())};
  auto& steps = profile.steps;
  auto& boundaries = profile.boundaries;
  const auto& lowered = program.steps;
  // Exact for the programs the loops below accept; only a capacity for the others.
  steps.reserve(profile_step_count(lowered, granularity));
  ExchangeRepeat repeat;

  switch (granularity) {
    case ProfileGranularity::Graph:
      break;
    case ProfileGranularity::Step:
      for (std::size_t i = 0; i < lowered.size(); ++i) {
        std::visit(quarn::detail::Overloaded{
                       [&](const LoweredTileStep::Exchange&) {
                         append_exchange(builders, program, steps, boundaries, i, false, &repeat);
                       },
                       [&](const LoweredTileStep::Compute& compute) {
                         steps.push_back(compute_profile_step(steps.size(), compute.command));
                         boundaries[i].after_step = true;
                       },
                       [&](const LoweredTileStep::IdleCompute& idle) {
                         steps.push_back(
                             builders.idle_compute_profile_step(steps.size(), idle.op, idle.phase));
                         boundaries[i].after_step = true;
                       },
                   },
                   lowered[i].value);
      }
      break;
    case ProfileGranularity::Phase:
      for (std::size_t start = 0; start < lowered.size();) {
        const std::uint64_t phase = lowered_step_phase(lowered[start]);
        std::size_t end = start + 1;
        while (end < lowered.size() && lowered_step_phase(lowered[end]) == phase) ++end;
        if (std::holds_alternative<LoweredTileStep::Exchange>(lowered[start].value)) {
          for (std::size_t i = start; i < end; ++i) {
            if (!std::holds_alternative<LoweredTileStep::Exchange>(lowered[i].value)) {
              throw std::logic_error("one phase lowered to mixed step kinds");
            }
            append_exchange(builders, program, steps, boundaries, i, true, &repeat);
          }
        } else {
          // Compute and idle steps of one phase may mix; the run is one step.
          steps.push_back(builders.phase_compute_profile_step(program.tile, steps.size(), phase));
          boundaries[end - 1].after_step = true;
        }
        start = end;
      }
      break;
  }
  return profile;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, ProfileGranularity granularity) {
  switch (granularity) {
    case ProfileGranularity::Graph:
      return out << "Graph";
    case ProfileGranularity::Phase:
      return out << "Phase";
    case ProfileGranularity::Step:
      return out << "Step";
  }
  return out << "ProfileGranularity(" << static_cast<unsigned>(granularity) << ')';
}

std::ostream& operator<<(std::ostream& out, const ProfileBoundary& boundary) {
  return out << "ProfileBoundary { after_sync: " << std::boolalpha << boundary.after_sync
             << ", after_step: " << boundary.after_step << std::noboolalpha << " }";
}

std::ostream& operator<<(std::ostream& out, const ProfileSteps& profile) {
  out << "ProfileSteps { steps: ";
  quarn::detail::write_list(out, profile.steps) << ", boundaries: ";
  return quarn::detail::write_list(out, profile.boundaries) << " }";
}

ProfileSteps profile_steps(const Schedule& schedule, const LoweredTileProgram& program,
                           ProfileGranularity granularity) {
  return profile_with(ScanningBuilders{schedule}, program, granularity);
}

ProfileSteps profile_steps(const ProfileScheduleIndex& index, const LoweredTileProgram& program,
                           ProfileGranularity granularity) {
  return profile_with(index, program, granularity);
}

std::vector<ProfileSteps> profile_steps(const Schedule& schedule,
                                        std::span<const LoweredTileProgram> programs,
                                        ProfileGranularity granularity, unsigned threads) {
  const ProfileScheduleIndex index(schedule);
  std::vector<ProfileSteps> profiles(programs.size());
  quarn::detail::parallel_for_tiles(programs.size(), threads, [&](std::size_t i) {
    profiles[i] = profile_with(index, programs[i], granularity);
  });
  return profiles;
}

ProfileStep exchange_profile_step(const Schedule& schedule, std::uint16_t tile,
                                  std::uint64_t local_index, std::uint64_t phase,
                                  std::uint64_t epoch, bool active) {
  return scanned_exchange_step(schedule, tile, local_index, phase, epoch, active, true);
}

ProfileStep synchronization_profile_step(const Schedule& schedule, std::uint16_t tile,
                                         std::uint64_t local_index, std::uint64_t phase,
                                         std::uint64_t epoch, bool active) {
  return detail::synchronization_step(
      exchange_profile_step(schedule, tile, local_index, phase, epoch, active));
}

void compact_exchange_profile(ProfileStep& step) {
  std::erase_if(step.metadata, [](const ProfileMetadata& entry) {
    const std::string_view name = entry.name;
    return !(name == "active" || name == "send_count" || name == "receive_count" ||
             name == "send_bytes" || name == "receive_bytes" || name.starts_with("next_"));
  });
}

void append_exchange_profile(const Schedule& schedule, const LoweredTileProgram& program,
                             std::vector<ProfileStep>& steps,
                             std::vector<ProfileBoundary>& boundaries, std::uint64_t step_index,
                             bool compact) {
  append_exchange(ScanningBuilders{schedule}, program, steps, boundaries, step_index, compact);
}

Result<std::uint32_t> host_transfer_phase_count(std::uint32_t transfers) {
  if (transfers == 0) return 0U;
  const auto doubled = quarn::checked_mul(transfers, std::uint32_t{2});
  if (!doubled) return fail("host phase count overflow");
  return *doubled - 1U;
}

}  // namespace quarn_runtime
