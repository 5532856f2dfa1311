/*
 * Takes a trailing residual add off the end of a schedule and later folds it into a LayerNorm
 * phase. `defer_terminal_residual_add` accepts only a last phase made entirely of residual adds
 * that follows an empty exchange. It records each add's (destination, source) pair and drops both
 * phases. `fuse_deferred_residual_into_layer_norm` then finds the first all-LayerNorm phase from
 * `phase_start` on. It matches each command's first input to a recorded destination and inserts
 * that destination's source as the command's second input. The deferral must run before the
 * fusion, and its result is handed to the fusion.
 */
#include "quarn/runtime/siglip/deferred_residual.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace quarn_runtime::siglip {

using quarn_compiler::KernelCommand;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::TensorId;

namespace {

bool has_operation(const KernelCommand& command, const char* operation) {
  return command.specialization.operation == operation;
}

// Commands of a compute phase that holds at least one command, all of them `operation`.
const std::vector<KernelCommand>* uniform_commands(const Phase& phase, const char* operation) {
  const auto* compute = std::get_if<Phase::Compute>(&phase.value);
  // The empty check matters because `all_of` over no commands would report a uniform phase.
  if (compute == nullptr || compute->commands.empty()) return nullptr;
  const bool uniform = std::ranges::all_of(compute->commands, [&](const KernelCommand& command) {
    return has_operation(command, operation);
  });
  return uniform ? &compute->commands : nullptr;
}

bool is_empty_exchange(const Phase& phase) {
  const auto* exchange = std::get_if<Phase::Exchange>(&phase.value);
  return exchange != nullptr && exchange->transfers.empty();
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const DeferredResidualAdd& deferred) {
  out << "DeferredResidualAdd { sources: [";
  bool first = true;
  // Pairs print as "(destination, source)", joined by ", ".
  for (const auto& [destination, source] : deferred.sources) {
    if (!first) out << ", ";
    first = false;
    out << '(' << destination << ", " << source << ')';
  }
  return out << "] }";
}

Result<std::optional<DeferredResidualAdd>> defer_terminal_residual_add(Schedule& schedule) {
  auto& phases = schedule.phases;
  // An empty schedule, like any tail that does not match, is left alone and yields no deferral
  // rather than an error.
  if (phases.empty()) return std::nullopt;
  const auto* adds = uniform_commands(phases.back(), RESIDUAL_ADD_OPERATION);
  if (adds == nullptr) return std::nullopt;
  // With a single phase the add phase is its own predecessor, which is never an exchange.
  const std::size_t before = phases.size() >= 2 ? phases.size() - 2 : 0;
  if (!is_empty_exchange(phases[before])) return std::nullopt;

  DeferredResidualAdd deferred;
  deferred.sources.reserve(adds->size());
  // `adds` points into the last phase, so every pair is read here before `resize` below destroys
  // that phase.
  for (const KernelCommand& add : *adds) {
    // Each add must write in place over its first input, so the output is the destination and
    // `inputs[1]` the residual source. For example, out=t3 with inputs [t3, t7] gives the pair
    // (t3, t7).
    if (add.inputs.size() != 2 || add.output != add.inputs[0]) {
      return fail("terminal residual add has an incompatible command ABI");
    }
    deferred.sources.emplace_back(add.output, add.inputs[1]);
  }
  // At least two phases exist here: a lone phase is its own predecessor and fails the exchange
  // check.
  phases.resize(phases.size() - 2);
  return deferred;
}

Result<void> fuse_deferred_residual_into_layer_norm(Schedule& schedule, std::uint64_t phase_start,
                                                    DeferredResidualAdd deferred) {
  auto& phases = schedule.phases;
  std::size_t compute_phase = phases.size();
  // A `phase_start` past the end clamps to the size, so the loop is skipped and the
  // missing-LayerNorm error follows.
  for (std::size_t index = phase_start < phases.size() ? static_cast<std::size_t>(phase_start)
                                                       : phases.size();
       index < phases.size(); ++index) {
    if (uniform_commands(phases[index], LAYER_NORM_OPERATION) != nullptr) {
      compute_phase = index;
      break;
    }
  }
  if (compute_phase == phases.size()) {
    return fail("deferred residual add has no following affine LayerNorm");
  }
  // The search above only matches compute phases, so this `get` cannot throw.
  auto& commands = std::get<Phase::Compute>(phases[compute_phase].value).commands;
  if (commands.size() != deferred.sources.size()) {
    return fail("deferred residual add and LayerNorm shard counts differ");
  }
  std::unordered_map<TensorId, TensorId> source_of;
  source_of.reserve(deferred.sources.size());
  for (const auto& [destination, source] : deferred.sources) source_of.emplace(destination, source);
  // The counts are already equal, so a smaller map means repeated destinations. `emplace` keeps
  // the first, so three pairs with two equal destinations leave two entries.
  if (source_of.size() < commands.size()) {
    return fail("deferred residual add has duplicate destination shards");
  }

  // Residual sources live on their command's tile during the LayerNorm phase.
  std::unordered_set<quarn_compiler::TileTensor> live;
  for (const auto& allocation : schedule.allocations) {
    if (allocation.is_live_in(compute_phase)) live.insert({allocation.tile, allocation.tensor});
  }

  // Every command is checked before any is rewritten, so a failure leaves the phase as it was.
  std::vector<TensorId> sources;
  sources.reserve(commands.size());
  for (const KernelCommand& command : commands) {
    if (command.inputs.empty()) {
      // A command with no inputs is thrown as a logic error instead of being reported through
      // `Result`.
      throw std::logic_error("LayerNorm command has no input to normalise");
    }
    const auto found = source_of.find(command.inputs[0]);
    if (found == source_of.end()) {
      return fail("deferred residual add has no source for a LayerNorm shard");
    }
    // The source must be allocated on this command's own tile and be live in the LayerNorm phase.
    if (!live.contains({command.tile, found->second})) {
      return fail("deferred residual source is not colocated with LayerNorm");
    }
    sources.push_back(found->second);
  }

  for (std::size_t i = 0; i < commands.size(); ++i) {
    KernelCommand& command = commands[i];
    // Position 1 puts the residual right after the normalised input and shifts the remaining
    // inputs one place.
    command.inputs.insert(command.inputs.begin() + 1, sources[i]);
    command.specialization.operation = FUSED_LAYER_NORM_OPERATION;
    command.specialization.role = "add-and-normalize";
    command.metadata.insert_or_assign("label", "fused residual add and LayerNorm");
  }
  return {};
}

}  // namespace quarn_runtime::siglip
