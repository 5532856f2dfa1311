/*
 * Pairs each exchange step, in order, with the next plan address. It then scans for chains of
 * exchange-then-compute pairs whose compute commands share the first command's ABI. A chain of two
 * or more pairs becomes a run with a word-aligned table at the cursor. The table has one entry per
 * exchange: the plan address, with its low bit set when that exchange is active. The cursor then
 * moves past the table, so later runs' tables follow it.
 */
#pragma once

// Exchange/compute run finding written step by step as the system describes it: each candidate
// chain is re-scanned from its first step, commands are compared field by field through copies of
// their operand lists. Used to check and time the real planner.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn/compiler/lowered.hpp"
#include "quarn/exchange.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"

namespace quarn_reference {

// The reference run finder; same contract as `plan_exchange_compute_runs`.
inline quarn_runtime::Result<quarn_runtime::static_codegen::ExchangeComputeRuns>
plan_exchange_compute_runs(const quarn_compiler::LoweredTileProgram& program,
                           std::span<const std::uint32_t> plan_addresses, std::uint32_t cursor,
                           bool enabled) {
  using quarn_compiler::LoweredComputeCommand;
  using quarn_compiler::LoweredTileStep;
  using quarn_runtime::fail;
  // The cursor starts unchanged, so a disabled call returns no runs and the same cursor.
  quarn_runtime::static_codegen::ExchangeComputeRuns result{.runs = {}, .end_cursor = cursor};
  if (!enabled) return result;
  const auto& steps = program.steps;
  // Exchange steps past the end of `plan_addresses` stay empty; this only fails later if such a
  // step falls inside a run.
  std::vector<std::optional<std::uint32_t>> plan_by_step(steps.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (std::holds_alternative<LoweredTileStep::Exchange>(steps[i].value)) {
      if (next < plan_addresses.size()) plan_by_step[i] = plan_addresses[next];
      ++next;
    }
  }
  // Having more plan addresses than exchange steps is rejected before any scanning.
  if (plan_addresses.size() > next) {
    return fail("unused exchange plan while finding compact compute runs");
  }
  const auto is_exchange = [&](std::size_t i) {
    return std::holds_alternative<LoweredTileStep::Exchange>(steps[i].value);
  };
  const auto command = [&](std::size_t i) -> std::optional<LoweredComputeCommand> {
    if (const auto* compute = std::get_if<LoweredTileStep::Compute>(&steps[i].value)) {
      return compute->command;
    }
    return std::nullopt;
  };
  std::size_t index = 0;
  // The loop needs room for at least two exchange/compute pairs starting at `index`.
  while (index + 3 < steps.size()) {
    const auto first = is_exchange(index) ? command(index + 1) : std::nullopt;
    // Only a compute with no arguments and exactly two inputs can start a chain; otherwise the
    // scan moves forward by a single step.
    if (!first || !first->arguments.empty() || first->input_addresses.size() != 2) {
      ++index;
      continue;
    }
    std::size_t end = index + 2;
    // Each further exchange must be followed by a compute step, which is why `end + 1` is checked.
    while (end + 1 < steps.size() && is_exchange(end)) {
      const auto next_command = command(end + 1);
      if (!next_command ||
          !quarn_runtime::static_codegen::same_compute_abi(*first, *next_command)) {
        break;
      }
      end += 2;
    }
    // For example, index 4 with end 10 covers exchanges 4, 6 and 8, giving 3 iterations.
    const std::size_t iterations = (end - index) / 2;
    // A lone pair is not a run, and the scan resumes at the very next step rather than skipping
    // the pair.
    if (iterations < 2) {
      ++index;
      continue;
    }
    // This guard keeps the `+ 3` of the rounding below from wrapping.
    if (result.end_cursor > 0xFFFFFFFC) {
      return fail("compact exchange/compute run table address overflow");
    }
    // Rounds the cursor up to a multiple of 4; for example, 13 becomes 16.
    const std::uint32_t table = (result.end_cursor + 3) / 4 * 4;
    quarn_runtime::static_codegen::ExchangeComputeRun run{
        .start_step = index, .iterations = iterations, .table_address = table, .table_entries = {}};
    for (std::size_t exchange = index; exchange < end; exchange += 2) {
      if (!plan_by_step[exchange]) return fail("compact compute run exchange has no plan address");
      if (*plan_by_step[exchange] % 4 != 0)
        return fail("exchange plan address is not word aligned");
      const bool active = quarn_compiler::exchange_is_active(
          std::get<LoweredTileStep::Exchange>(steps[exchange].value));
      // Word alignment leaves bit 0 of the plan address free to carry the active flag.
      run.table_entries.push_back(*plan_by_step[exchange] | (active ? 1U : 0U));
    }
    const std::uint64_t size = 4 * std::uint64_t{iterations};
    if (size > 0xFFFFFFFF) return fail("compact exchange/compute run table size overflow");
    // `table + size` is computed in 64 bits, so this test sees any 32-bit overflow.
    if (table + size > 0xFFFFFFFF)
      return fail("compact exchange/compute run table address overflow");
    result.end_cursor = static_cast<std::uint32_t>(table + size);
    result.runs.push_back(run);
    // Resuming after the run keeps runs from overlapping.
    index = end;
  }
  return result;
}

}  // namespace quarn_reference
