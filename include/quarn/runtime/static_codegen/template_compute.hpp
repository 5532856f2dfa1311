#pragma once

// Folding the k-th compute call of every instance of a relative phase into one template step.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "quarn/compiler/lowered.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/static_codegen/template_plan.hpp"
#include "quarn/runtime/static_codegen/template_records.hpp"

namespace quarn_runtime::static_codegen {

// One instance's compute commands of a relative phase, in step order; borrowed.
using TemplateInstanceCommands =
    std::vector<std::reference_wrapper<const quarn_compiler::LoweredComputeCommand>>;

// Input addresses plus arguments a template call may take.
inline constexpr std::size_t TEMPLATE_MAX_VALUE_REGISTERS = 7;

// The `Compute` step for call `command_index` of every instance in `commands`. The instances
// making the call must agree on its numbers of input addresses and arguments, and take at least
// one input address and at most seven value registers. Interns, in this order, the condition (when
// some instance skips the call), the kernel symbols (when the operations differ) and the operands
// (output address, inputs, arguments); an instance without the call takes the first caller's
// operands. On failure `records` keeps the columns added so far.
// REQUIRES: some instance has a command at `command_index` and one list per record instance
// (throws std::invalid_argument otherwise).
[[nodiscard]] Result<StaticTemplateStep> plan_template_compute_step(
    std::span<const TemplateInstanceCommands> commands, std::size_t command_index,
    TemplateRecords& records, std::string_view template_name, std::uint64_t relative_phase);

}  // namespace quarn_runtime::static_codegen
