#pragma once

// What each profile step describes, looked up in the schedule: by scanning a phase
// (`ScanningFacts`) or through a `ProfileScheduleIndex` (`IndexedFacts`). Both answer every
// question identically, and every lookup that can throw happens here, before a builder writes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quarn/compiler/schedule.hpp"
#include "quarn/package.hpp"
#include "quarn/runtime/profile/schedule_index.hpp"
#include "runtime/profile/step_builders.hpp"

namespace quarn_runtime::detail {

// A tile's share of a compute phase: its first command (null when it has none) and how many it
// has.
struct ComputeFacts {
  const quarn_compiler::KernelCommand* first = nullptr;
  std::size_t active = 0;
  quarn_compiler::OpId op;
};

// What an idle step names: the phase's first command (null for an exchange phase or a compute
// phase without commands) and the entries all its commands share.
struct IdleFacts {
  const quarn_compiler::KernelCommand* first = nullptr;
  std::span<const quarn_package::ProfileMetadata> common;
  std::vector<quarn_package::ProfileMetadata> owned;  // `common`, when looked up by a scan
};

// The command following exchange phase `phase` for `tile`: the tile's first in phase + 1, else
// that phase's first; null when phase + 1 is no compute phase or has no commands.
template <class FirstOnTile>
const quarn_compiler::KernelCommand* next_command(const quarn_compiler::Schedule& schedule,
                                                  std::uint64_t phase,
                                                  FirstOnTile&& first_on_tile) {
  if (phase + 1 >= schedule.phases.size()) return nullptr;
  const auto* compute =
      std::get_if<quarn_compiler::Phase::Compute>(&schedule.phases[phase + 1].value);
  if (compute == nullptr || compute->commands.empty()) return nullptr;
  const auto* on_tile = first_on_tile(*compute);
  return on_tile != nullptr ? on_tile : &compute->commands.front();
}

struct ScanningFacts {
  const quarn_compiler::Schedule& schedule;

  [[nodiscard]] ComputeFacts compute(std::uint16_t tile, std::uint64_t phase) const;
  void idle(std::uint64_t phase, IdleFacts& out) const;
  void exchange(std::uint16_t tile, std::uint64_t phase, ExchangeFacts& out) const;
};

class IndexedFacts {
 public:
  explicit IndexedFacts(const ProfileScheduleIndex& index) : index_(&index) {}

  [[nodiscard]] ComputeFacts compute(std::uint16_t tile, std::uint64_t phase) const;
  void idle(std::uint64_t phase, IdleFacts& out) const;
  void exchange(std::uint16_t tile, std::uint64_t phase, ExchangeFacts& out) const;

 private:
  const ProfileScheduleIndex* index_;
};

// The `Compute` step of `tile` in compute phase `phase`, or its idle step when it has no command
// there.
template <class Facts, class Sink>
void build_phase_compute(const Facts& facts, Sink& sink, BuilderScratch& scratch, IdleFacts& idle,
                         std::uint16_t tile, std::uint64_t local_index, std::uint64_t phase) {
  const auto compute = facts.compute(tile, phase);
  if (compute.first == nullptr) {
    facts.idle(phase, idle);
    build_idle_step(sink, scratch, local_index, compute.op, phase, idle.first, idle.common);
    return;
  }
  build_phase_compute_step(sink, scratch, local_index, phase, *compute.first, compute.active);
}

// The one step `build(list, scratch, idle)` writes into a list of its own.
template <class Build>
quarn_package::ProfileStep single_step(Build&& build) {
  std::vector<quarn_package::ProfileStep> steps;
  StepList list(steps);
  BuilderScratch scratch;
  IdleFacts idle;
  build(list, scratch, idle);
  return std::move(steps.front());
}

// The exchange step of `tile` in `epoch` of `phase`, compacted without `list_transfers`.
template <class Facts>
quarn_package::ProfileStep single_exchange_step(const Facts& facts, std::uint16_t tile,
                                                std::uint64_t local_index, std::uint64_t phase,
                                                std::uint64_t epoch, bool active,
                                                bool list_transfers) {
  return single_step([&](StepList& list, BuilderScratch& scratch, IdleFacts&) {
    ExchangeFacts exchange;
    facts.exchange(tile, phase, exchange);
    build_exchange_step(list, scratch, local_index, phase, epoch, active, exchange, list_transfers);
  });
}

}  // namespace quarn_runtime::detail
