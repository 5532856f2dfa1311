#include "quarn/runtime/profile/profile_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "common/debug_list.hpp"
#include "common/interrupted.hpp"
#include "common/overloaded.hpp"
#include "common/parallel_for_tiles.hpp"
#include "quarn/arithmetic.hpp"
#include "quarn/exchange.hpp"
#include "quarn/runtime/profile/compute_steps.hpp"
#include "quarn/runtime/profile/schedule_index.hpp"
#include "runtime/profile/step_builders.hpp"
#include "runtime/profile/step_facts.hpp"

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

// Where in a profile the last exchange pair was built, so that the next epoch of the same phase
// repeats it instead of looking up and formatting the same texts again: the steps of one tile's
// exchange phase differ between epochs only in their epoch and position, as long as the
// activity is the same.
struct ExchangeRepeat {
  bool valid = false;
  std::uint64_t phase = 0;
  bool active = false;
  // The position of the pair's synchronization step.
  std::size_t sync_index = 0;
};

// Per-call state of the builders: scratch texts and lookups reused from step to step.
struct BuildState {
  detail::BuilderScratch scratch;
  detail::IdleFacts idle;
  detail::ExchangeFacts exchange;
  ExchangeRepeat repeat;
};

template <class Facts, class Sink>
void append_exchange(const Facts& facts, const LoweredTileProgram& program, Sink& sink,
                     std::vector<ProfileBoundary>& boundaries, std::uint64_t step_index,
                     bool compact, BuildState& state, bool repeat) {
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

  const bool active = quarn_compiler::exchange_is_active(*exchange);
  const std::uint64_t count = sink.size();
  auto& last = state.repeat;
  if (repeat && last.valid && last.phase == exchange->phase && last.active == active) {
    sink.repeat_pair(last.sync_index, static_cast<std::uint32_t>(count),
                     static_cast<std::uint32_t>(exchange->epoch));
  } else {
    // Every lookup happens before the first write, so a refused program leaves the sink as it
    // was. The compact step is built without the entries compaction drops; the synchronization
    // step keeps none of those either.
    facts.exchange(program.tile, exchange->phase, state.exchange);
    detail::build_synchronization_step(sink, state.scratch, count, exchange->phase, exchange->epoch,
                                       active, state.exchange);
    detail::build_exchange_step(sink, state.scratch, count + 1, exchange->phase, exchange->epoch,
                                active, state.exchange, !compact);
  }
  boundaries[step_index].after_sync = true;
  boundaries[step_index].after_step = true;
  if (repeat)
    last = {.valid = true, .phase = exchange->phase, .active = active, .sync_index = count};
}

// The first fault of `program` against `schedule`, in program order. The checks are the same at
// every granularity, so that a program that profiles at one granularity profiles at all of them.
Result<void> check_program(const Schedule& schedule, const LoweredTileProgram& program) {
  const auto& lowered = program.steps;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    const auto& step = lowered[i];
    const std::uint64_t phase = lowered_step_phase(step);
    if (phase >= schedule.phases.size()) {
      return fail(detail::missing_phase_message(phase, schedule.phases.size()));
    }
    const auto* compute_phase = std::get_if<Phase::Compute>(&schedule.phases[phase].value);
    if (const auto* compute = std::get_if<LoweredTileStep::Compute>(&step.value)) {
      const std::uint64_t op = compute->command.op.index;
      if (compute_phase == nullptr) {
        return fail(
            fmt::format("lowered compute step of op {} in phase {}, an exchange phase", op, phase));
      }
      if (compute_phase->op.index != op) {
        return fail(fmt::format("lowered compute step of op {} in phase {}, a phase of op {}", op,
                                phase, compute_phase->op.index));
      }
    }
    if (std::holds_alternative<LoweredTileStep::Exchange>(step.value)) continue;
    // Consecutive steps of one phase make one run, profiled as its first step's kind at Phase
    // granularity: a run that starts with an exchange step holds exchange steps only.
    if (i > 0 && std::holds_alternative<LoweredTileStep::Exchange>(lowered[i - 1].value) &&
        lowered_step_phase(lowered[i - 1]) == phase) {
      return fail("one phase lowered to mixed step kinds");
    }
    // An idle step stands for a compute phase the tile has no command in.
    if (compute_phase == nullptr) return fail(detail::NOT_A_COMPUTE_PHASE);
  }
  return {};
}

void throw_if_contradicting(const Schedule& schedule, const LoweredTileProgram& program) {
  if (auto checked = check_program(schedule, program); !checked) {
    throw std::logic_error(checked.error().message());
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

// Profiles `program` into `sink`, raising the flags of `boundaries` (one per lowered step).
// REQUIRES: `program` passes `check_program`.
template <class Facts, class Sink>
void profile_into(const Facts& facts, const LoweredTileProgram& program,
                  ProfileGranularity granularity, Sink& sink,
                  std::vector<ProfileBoundary>& boundaries) {
  const auto& lowered = program.steps;
  BuildState state;
  switch (granularity) {
    case ProfileGranularity::Graph:
      break;
    case ProfileGranularity::Step:
      for (std::size_t i = 0; i < lowered.size(); ++i) {
        std::visit(quarn::detail::Overloaded{
                       [&](const LoweredTileStep::Exchange&) {
                         append_exchange(facts, program, sink, boundaries, i, false, state, true);
                       },
                       [&](const LoweredTileStep::Compute& compute) {
                         detail::build_compute_step(sink, state.scratch, sink.size(),
                                                    compute.command);
                         boundaries[i].after_step = true;
                       },
                       [&](const LoweredTileStep::IdleCompute& idle) {
                         facts.idle(idle.phase, state.idle);
                         detail::build_idle_step(sink, state.scratch, sink.size(), idle.op,
                                                 idle.phase, state.idle.first, state.idle.common);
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
            append_exchange(facts, program, sink, boundaries, i, true, state, true);
          }
        } else {
          // Compute and idle steps of one phase may mix; the run is one step.
          detail::build_phase_compute(facts, sink, state.scratch, state.idle, program.tile,
                                      sink.size(), phase);
          boundaries[end - 1].after_step = true;
        }
        start = end;
      }
      break;
  }
}

template <class Facts>
ProfileSteps profile_with(const Facts& facts, const LoweredTileProgram& program,
                          ProfileGranularity granularity) {
  ProfileSteps profile{.boundaries = std::vector<ProfileBoundary>(program.steps.size())};
  // Exact for the programs the loops accept; only a capacity for the others.
  profile.steps.reserve(profile_step_count(program.steps, granularity));
  detail::StepList list(profile.steps);
  profile_into(facts, program, granularity, list, profile.boundaries);
  return profile;
}

// The profile of a checked program as a table.
ProfileStepsTable table_of(const ProfileScheduleIndex& index, const LoweredTileProgram& program,
                           ProfileGranularity granularity) {
  ProfileStepsTable profile{.steps = {},
                            .boundaries = std::vector<ProfileBoundary>(program.steps.size())};
  profile.steps.reserve_more(profile_step_count(program.steps, granularity), 0);
  detail::TableRows rows(profile.steps);
  profile_into(detail::IndexedFacts(index), program, granularity, rows, profile.boundaries);
  // Cells grow by doubling; a whole chip of tables keeps only what it holds.
  profile.steps.shrink_to_fit();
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
  throw_if_contradicting(schedule, program);
  return profile_with(detail::ScanningFacts{schedule}, program, granularity);
}

ProfileSteps profile_steps(const ProfileScheduleIndex& index, const LoweredTileProgram& program,
                           ProfileGranularity granularity) {
  throw_if_contradicting(index.schedule(), program);
  return profile_with(detail::IndexedFacts(index), program, granularity);
}

ProfileSteps ProfileStepsTable::records() const {
  return {.steps = steps.steps(), .boundaries = boundaries};
}

std::ostream& operator<<(std::ostream& out, const ProfileStepsTable& profile) {
  return out << profile.records();
}

ProfileStepsTable profile_steps_table(const ProfileScheduleIndex& index,
                                      const LoweredTileProgram& program,
                                      ProfileGranularity granularity) {
  throw_if_contradicting(index.schedule(), program);
  return table_of(index, program, granularity);
}

Result<void> check_profile_program(const ProfileScheduleIndex& index,
                                   const LoweredTileProgram& program) {
  return check_program(index.schedule(), program);
}

Result<std::vector<ProfileStepsTable>> profile_steps_tables(
    const Schedule& schedule, std::span<const LoweredTileProgram> programs,
    ProfileGranularity granularity, unsigned threads, const std::atomic<bool>* interrupt) {
  using quarn::detail::interrupted;
  const ProfileScheduleIndex index(schedule);
  std::vector<ProfileStepsTable> profiles(programs.size());
  // Every program is checked on its worker; the first fault in program order is reported, so
  // the outcome is the same on any thread count.
  std::vector<std::optional<Error>> faults(programs.size());
  quarn::detail::parallel_for_tiles(programs.size(), threads, [&](std::size_t i) {
    if (interrupted(interrupt)) return;
    if (auto checked = check_profile_program(index, programs[i]); !checked) {
      faults[i] = std::move(checked.error());
      return;
    }
    profiles[i] = table_of(index, programs[i], granularity);
  });
  if (interrupted(interrupt)) return fail("interrupted");
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (faults[i]) {
      return fail(fmt::format("program of tile {}: {}", programs[i].tile, faults[i]->message()));
    }
  }
  return profiles;
}

ProfileStep exchange_profile_step(const Schedule& schedule, std::uint16_t tile,
                                  std::uint64_t local_index, std::uint64_t phase,
                                  std::uint64_t epoch, bool active) {
  return detail::single_exchange_step(detail::ScanningFacts{schedule}, tile, local_index, phase,
                                      epoch, active, true);
}

ProfileStep synchronization_profile_step(const Schedule& schedule, std::uint16_t tile,
                                         std::uint64_t local_index, std::uint64_t phase,
                                         std::uint64_t epoch, bool active) {
  return detail::single_step(
      [&](detail::StepList& list, detail::BuilderScratch& scratch, detail::IdleFacts&) {
        detail::ExchangeFacts facts;
        detail::ScanningFacts{schedule}.exchange(tile, phase, facts);
        detail::build_synchronization_step(list, scratch, local_index, phase, epoch, active, facts);
      });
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
  detail::StepList list(steps);
  BuildState state;
  append_exchange(detail::ScanningFacts{schedule}, program, list, boundaries, step_index, compact,
                  state, false);
}

Result<std::uint32_t> host_transfer_phase_count(std::uint32_t transfers) {
  if (transfers == 0) return 0U;
  const auto doubled = quarn::checked_mul(transfers, std::uint32_t{2});
  if (!doubled) return fail("host phase count overflow");
  return *doubled - 1U;
}

}  // namespace quarn_runtime
