/*
 * Builds a per-phase lookup over a schedule, so a tile's commands or transfers are found by binary
 * search rather than by scanning the phase. The schedule is held by pointer and must outlive the
 * index. For every phase the index keeps (tile, position) pairs sorted by tile and then position.
 * Compute phases also keep the metadata shared by all their commands, and exchange phases keep a
 * second list keyed by destination tile. IndexedFacts reads these lists to fill the facts structs,
 * and the public step methods pass those facts to the shared builders.
 */
#include "quarn/runtime/profile/schedule_index.hpp"

#include <algorithm>
#include <variant>

#include "runtime/profile/step_builders.hpp"
#include "runtime/profile/step_facts.hpp"

namespace quarn_runtime {

using quarn_compiler::KernelCommand;
using quarn_compiler::Phase;
using quarn_compiler::Transfer;
using quarn_package::ProfileStep;

namespace {

// The entries of `tile` in a list sorted by (tile, index): its items in list order.
template <class Entries>
auto entries_of(const Entries& entries, std::uint16_t tile) {
  // Pairs sort by tile and then position, so a tile's equal range lists its items in schedule
  // order; the projection compares the tile alone.
  return std::ranges::equal_range(entries, tile, {}, [](const auto& entry) { return entry.first; });
}

}  // namespace

ProfileScheduleIndex::ProfileScheduleIndex(const quarn_compiler::Schedule& schedule)
    : schedule_(&schedule), phases_(schedule.phases.size()) {
  for (std::size_t p = 0; p < schedule.phases.size(); ++p) {
    auto& entry = phases_[p];
    // phases_ was sized to the schedule, so every phase has an entry; in a compute phase the pairs
    // key commands by their tile.
    if (const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[p].value)) {
      entry.by_tile.reserve(compute->commands.size());
      for (std::size_t i = 0; i < compute->commands.size(); ++i) {
        entry.by_tile.emplace_back(compute->commands[i].tile, i);
      }
      entry.common = detail::common_entries(compute->commands);
    } else {
      // Any phase that is not Compute is read as Exchange. Sends are keyed by source tile and
      // receives by destination tile, each with the transfer's position.
      const auto& transfers = std::get<Phase::Exchange>(schedule.phases[p].value).transfers;
      entry.by_tile.reserve(transfers.size());
      entry.receives.reserve(transfers.size());
      for (std::size_t i = 0; i < transfers.size(); ++i) {
        entry.by_tile.emplace_back(transfers[i].source_tile, i);
        entry.receives.emplace_back(transfers[i].destination_tile, i);
      }
      std::ranges::sort(entry.receives);
    }
    // Sorting the pairs is what makes the binary search in entries_of valid.
    std::ranges::sort(entry.by_tile);
  }
}

const KernelCommand* ProfileScheduleIndex::first_command_on(std::uint64_t phase, std::uint16_t tile,
                                                            std::size_t* count) const {
  // Throws logic_error for a phase past the end or an exchange phase before phases_ is indexed.
  const auto& compute = detail::compute_phase_at(*schedule_, phase);
  const auto on_tile = entries_of(phases_[phase].by_tile, tile);
  // count, when given, receives the number of commands on the tile; the result is the first of
  // them, or null when the tile has none.
  if (count != nullptr) *count = on_tile.size();
  return on_tile.empty() ? nullptr : &compute.commands[on_tile.front().second];
}

ProfileStep ProfileScheduleIndex::phase_compute_profile_step(std::uint16_t tile,
                                                             std::uint64_t local_index,
                                                             std::uint64_t phase) const {
  return detail::single_step(
      [&](detail::StepList& list, detail::BuilderScratch& scratch, detail::IdleFacts& idle) {
        // The compute step gets its facts from this index through IndexedFacts.
        detail::build_phase_compute(detail::IndexedFacts(*this), list, scratch, idle, tile,
                                    local_index, phase);
      });
}

ProfileStep ProfileScheduleIndex::idle_compute_profile_step(std::uint64_t local_index,
                                                            quarn_compiler::OpId op,
                                                            std::uint64_t phase) const {
  return detail::single_step(
      [&](detail::StepList& list, detail::BuilderScratch& scratch, detail::IdleFacts& idle) {
        detail::IndexedFacts(*this).idle(phase, idle);
        // An exchange phase or a compute phase without commands yields a null first command, so
        // build_idle_step writes its short idle step.
        detail::build_idle_step(list, scratch, local_index, op, phase, idle.first, idle.common);
      });
}

ProfileStep ProfileScheduleIndex::exchange_profile_step(std::uint16_t tile,
                                                        std::uint64_t local_index,
                                                        std::uint64_t phase, std::uint64_t epoch,
                                                        bool active) const {
  return detail::single_exchange_step(detail::IndexedFacts(*this), tile, local_index, phase, epoch,
                                      active, true);
}

ProfileStep ProfileScheduleIndex::compact_exchange_profile_step(std::uint16_t tile,
                                                                std::uint64_t local_index,
                                                                std::uint64_t phase,
                                                                std::uint64_t epoch,
                                                                bool active) const {
  // Same as exchange_profile_step except for the final false.
  return detail::single_exchange_step(detail::IndexedFacts(*this), tile, local_index, phase, epoch,
                                      active, false);
}

namespace detail {

ComputeFacts IndexedFacts::compute(std::uint16_t tile, std::uint64_t phase) const {
  ComputeFacts facts;
  // Runs before the std::get below and throws for a missing or exchange phase, so std::get only
  // ever sees a compute phase.
  facts.first = index_->first_command_on(phase, tile, &facts.active);
  facts.op = std::get<Phase::Compute>(index_->schedule_->phases[phase].value).op;
  return facts;
}

void IndexedFacts::idle(std::uint64_t phase, IdleFacts& out) const {
  // phase_at still throws past the end; an exchange phase or a compute phase without commands
  // leaves first null and common empty.
  const auto* compute = std::get_if<Phase::Compute>(&phase_at(*index_->schedule_, phase).value);
  if (compute == nullptr || compute->commands.empty()) {
    out.first = nullptr;
    out.common = {};
    return;
  }
  out.first = &compute->commands.front();
  out.common = index_->phases_[phase].common;
}

void IndexedFacts::exchange(std::uint16_t tile, std::uint64_t phase, ExchangeFacts& out) const {
  // Cleared first so a reused ExchangeFacts keeps its capacity across steps; in a compute phase
  // both lists stay empty.
  out.sends.clear();
  out.receives.clear();
  const auto& schedule = *index_->schedule_;
  if (const auto* exchange = std::get_if<Phase::Exchange>(&phase_at(schedule, phase).value)) {
    for (const auto& [source, i] : entries_of(index_->phases_[phase].by_tile, tile)) {
      out.sends.push_back(&exchange->transfers[i]);
    }
    for (const auto& [destination, i] : entries_of(index_->phases_[phase].receives, tile)) {
      out.receives.push_back(&exchange->transfers[i]);
    }
  }
  // The callback asks this index for the tile's first command in phase + 1, without a count.
  out.next = next_command(schedule, phase, [&](const Phase::Compute&) {
    return index_->first_command_on(phase + 1, tile, nullptr);
  });
}

}  // namespace detail

}  // namespace quarn_runtime
