#pragma once

// Template planning for one tile program: every region names a phase range repeated by its
// instances; the instances' steps, aligned by relative phase, fold into one shared body with one
// record per instance and patches between consecutive records. Record and patch storage are
// assigned from a running address cursor.
//
// Cost: the per-exchange inputs are spread once into a per-step table, each instance's steps are
// found by binary search, and everything else is linear in steps plus instances times record
// words.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <vector>

#include "quarn/compiler/lowered.hpp"
#include "quarn/range.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/static_codegen/template_plan.hpp"

namespace quarn_runtime::static_codegen {

// The plans of all regions, in region order, and the first address after their storage.
struct StaticTemplatePlans {
  std::vector<StaticTemplatePlan> plans;
  std::uint32_t end_cursor{};

  friend bool operator==(const StaticTemplatePlans&, const StaticTemplatePlans&) = default;
};

std::ostream& operator<<(std::ostream& out, const StaticTemplatePlans& plans);

// The phase of a step: its own for an exchange or idle step, its command's for a compute step.
// Never fails.
using quarn_compiler::step_phase;

// The steps covering the global phases `phases`, found by binary search over steps in
// non-decreasing phase order. Fails when `phases` is empty, and when no step or a step of another
// phase lies in the range found.
[[nodiscard]] Result<quarn::StepRange> phase_range_to_step_range(
    const quarn_compiler::LoweredTileProgram& program, quarn::PhaseRange phases);

// Per phase of `phases`, in ascending order, the (possibly empty) sub-range of `steps` holding that
// phase's steps. Fails unless those sub-ranges cover `steps` exactly.
// REQUIRES: `steps.end` is at most the program's step count (throws std::out_of_range otherwise).
[[nodiscard]] Result<std::vector<quarn::StepRange>> phase_step_ranges(
    const quarn_compiler::LoweredTileProgram& program, quarn::StepRange steps,
    quarn::PhaseRange phases);

// Plans one template per region. `plan_addresses`, `plan_rows` and `plan_patches` hold one entry
// per exchange step of `program`, in step order; surplus entries fail the call, missing ones only
// when a template needs them. When `cyclic`, every template gets a final patch from its last
// record back to its first. Storage is word aligned; an empty region list leaves `cursor` as it
// is. A failure aborts the whole call.
[[nodiscard]] Result<StaticTemplatePlans> plan_static_templates(
    const quarn_compiler::LoweredTileProgram& program,
    std::span<const std::uint32_t> plan_addresses,
    std::span<const std::vector<std::uint32_t>> plan_rows,
    std::span<const std::optional<StaticPlanPatch>> plan_patches,
    std::span<const StaticTemplateRegion> regions, std::uint32_t cursor, bool cyclic);

}  // namespace quarn_runtime::static_codegen
