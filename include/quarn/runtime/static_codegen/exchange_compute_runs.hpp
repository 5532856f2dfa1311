#pragma once

// Runs of exchanges alternating with one unchanging compute call, which a code generator emits as
// one call in a loop over a table of per-exchange plan addresses instead of unrolling them.

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "quarn/compiler/lowered.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/static_codegen/template_plan.hpp"

namespace quarn_runtime::static_codegen {

// The runs found, in step order, and the first address after their tables.
struct ExchangeComputeRuns {
  std::vector<ExchangeComputeRun> runs;
  std::uint32_t end_cursor{};

  friend bool operator==(const ExchangeComputeRuns&, const ExchangeComputeRuns&) = default;
};

std::ostream& operator<<(std::ostream& out, const ExchangeComputeRuns& runs);

// Whether two commands are the same call: equal operation names, output and input addresses and
// arguments. Nothing else of the commands is compared.
[[nodiscard]] bool same_compute_abi(const quarn_compiler::LoweredComputeCommand& left,
                                    const quarn_compiler::LoweredComputeCommand& right) noexcept;

// The maximal chains, each starting at the earliest possible exchange, of at least two
// exchange/compute pairs repeating the first call exactly, where that call takes no arguments and
// two input addresses. `plan_addresses` holds one entry per exchange step in step order. Each run's
// table is word aligned from `cursor`; without runs the cursor comes back as it was. When
// `enabled` is false nothing is examined: no runs, `cursor` unchanged.
[[nodiscard]] Result<ExchangeComputeRuns> plan_exchange_compute_runs(
    const quarn_compiler::LoweredTileProgram& program,
    std::span<const std::uint32_t> plan_addresses, std::uint32_t cursor, bool enabled);

}  // namespace quarn_runtime::static_codegen
