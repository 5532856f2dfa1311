/*
 * Finds runs where an exchange step and one identical compute command alternate at least twice.
 * Each run gets a word-aligned table with one entry per iteration: that exchange's plan address,
 * with its active flag in bit 0. Before the scan, plan addresses are handed to exchange steps in
 * program order. Runs never overlap, and each table is taken from a cursor that starts at the
 * caller's value and is returned as end_cursor.
 */
#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"

#include <limits>
#include <optional>
#include <string>

#include "quarn/arithmetic.hpp"
#include "quarn/device.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"

namespace quarn_runtime::static_codegen {

namespace {

using quarn_compiler::LoweredComputeCommand;
using quarn_compiler::LoweredTileStep;

// Stored in the low bit of a table entry; the alignment check on plan addresses keeps that bit
// free.
constexpr std::uint32_t ACTIVE_BIT = 1;
// Only a two-input command with no arguments can start a run.
constexpr std::size_t RUN_INPUT_ADDRESSES = 2;

const LoweredComputeCommand* compute_command(const LoweredTileStep& step) {
  const auto* compute = std::get_if<LoweredTileStep::Compute>(&step.value);
  return compute != nullptr ? &compute->command : nullptr;
}

bool is_exchange(const LoweredTileStep& step) {
  return std::holds_alternative<LoweredTileStep::Exchange>(step.value);
}

}  // namespace

// An equal operation is not enough: the addresses and arguments must match too, so every iteration
// of a run executes the very same command.
bool same_compute_abi(const LoweredComputeCommand& left,
                      const LoweredComputeCommand& right) noexcept {
  return left.specialization.operation == right.specialization.operation &&
         left.output_address == right.output_address &&
         left.input_addresses == right.input_addresses && left.arguments == right.arguments;
}

Result<ExchangeComputeRuns> plan_exchange_compute_runs(
    const quarn_compiler::LoweredTileProgram& program,
    std::span<const std::uint32_t> plan_addresses, std::uint32_t cursor, bool enabled) {
  ExchangeComputeRuns result{.runs = {}, .end_cursor = cursor};
  // When planning is disabled, no runs are returned and the cursor stays where it was.
  if (!enabled) return result;

  const auto& steps = program.steps;
  std::vector<std::optional<std::uint32_t>> plan_by_step(steps.size());
  std::size_t next_plan = 0;
  // The k-th exchange step takes the k-th plan address. Exchanges past the end of the list get
  // none, which fails only if a run later needs one.
  for (std::size_t step = 0; step < steps.size(); ++step) {
    if (is_exchange(steps[step]) && next_plan < plan_addresses.size()) {
      plan_by_step[step] = plan_addresses[next_plan++];
    }
  }
  if (next_plan < plan_addresses.size()) {
    return fail("unused exchange plan while finding compact compute runs");
  }

  std::size_t step_index = 0;
  // A run needs two exchange/compute pairs, so fewer than four remaining steps cannot start one.
  while (step_index + 3 < steps.size()) {
    const LoweredComputeCommand* first =
        is_exchange(steps[step_index]) ? compute_command(steps[step_index + 1]) : nullptr;
    if (first == nullptr || !first->arguments.empty() ||
        first->input_addresses.size() != RUN_INPUT_ADDRESSES) {
      ++step_index;
      continue;
    }
    // end starts past the first pair and grows by one pair for each following exchange whose
    // compute matches. For the steps E C E C E X it stops at 4, which gives 2 iterations.
    std::size_t end = step_index + 2;
    while (end + 1 < steps.size() && is_exchange(steps[end])) {
      const LoweredComputeCommand* next = compute_command(steps[end + 1]);
      if (next == nullptr || !same_compute_abi(*first, *next)) break;
      end += 2;
    }
    const std::size_t iterations = (end - step_index) / 2;
    if (iterations < 2) {
      ++step_index;
      continue;
    }

    const auto table_address =
        quarn::checked_align_up(result.end_cursor, quarn::device::WORD_BYTES);
    if (!table_address) return fail("compact exchange/compute run table address overflow");
    ExchangeComputeRun run{.start_step = step_index,
                           .iterations = iterations,
                           .table_address = *table_address,
                           .table_entries = {}};
    run.table_entries.reserve(iterations);
    // Entries follow the run's exchanges in order, one per iteration.
    for (std::size_t exchange = step_index; exchange < end; exchange += 2) {
      const auto& plan = plan_by_step[exchange];
      if (!plan) return fail("compact compute run exchange has no plan address");
      if (*plan % quarn::device::WORD_BYTES != 0)
        return fail("exchange plan address is not word aligned");
      const bool active = quarn_compiler::exchange_is_active(
          std::get<LoweredTileStep::Exchange>(steps[exchange].value));
      run.table_entries.push_back(*plan | (active ? ACTIVE_BIT : 0U));
    }
    // The table is one word per iteration, and its byte size must fit 32 bits before the cursor
    // moves past it.
    const auto size =
        quarn::narrow<std::uint32_t>(std::uint64_t{quarn::device::WORD_BYTES} * iterations);
    if (!size) return fail("compact exchange/compute run table size overflow");
    const auto table_end = quarn::checked_add(*table_address, *size);
    if (!table_end) return fail("compact exchange/compute run table address overflow");
    result.end_cursor = *table_end;
    result.runs.push_back(std::move(run));
    // Scanning resumes after the run, so a step belongs to at most one run.
    step_index = end;
  }
  return result;
}

}  // namespace quarn_runtime::static_codegen
