#pragma once

// Deferral of an encoder layer's terminal residual add into the next layer's LayerNorm. A layer
// ends with an empty exchange and an in-place "add_f16" of a residual into its output; the next
// layer starts with an affine LayerNorm of that output. The add is removed from the finished layer
// and later fused into the LayerNorm, which takes the residual as an extra input.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <utility>
#include <vector>

#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_runtime::siglip {

// Kernel operation names the rewrite reads and writes.
inline constexpr const char* RESIDUAL_ADD_OPERATION = "add_f16";
inline constexpr const char* LAYER_NORM_OPERATION = "layer_norm_affine_f16";
inline constexpr const char* FUSED_LAYER_NORM_OPERATION = "add_layer_norm_affine_f16";

// The add commands removed from a finished layer.
struct DeferredResidualAdd {
  // One (destination, residual source) pair per removed add command, in command order: the
  // destination is the add's output and first input, the source its second input.
  std::vector<std::pair<quarn_compiler::TensorId, quarn_compiler::TensorId>> sources;

  friend bool operator==(const DeferredResidualAdd&, const DeferredResidualAdd&) = default;
};

std::ostream& operator<<(std::ostream& out, const DeferredResidualAdd& deferred);

// Removes the schedule's last two phases when they are an exchange without transfers followed by
// a compute phase of "add_f16" commands only, and returns those commands' pairs. A schedule that
// does not end that way is left alone and yields nothing (a single add phase counts as its own
// predecessor, so it yields nothing too). An add without exactly two inputs, or whose output is
// not its first input, fails with "terminal residual add has an incompatible command ABI" and
// changes nothing.
[[nodiscard]] Result<std::optional<DeferredResidualAdd>> defer_terminal_residual_add(
    quarn_compiler::Schedule& schedule);

// Fuses `deferred` into the first compute phase at or after `phase_start` whose commands are all
// "layer_norm_affine_f16": each command gains its normalised input's residual source as input 1,
// becomes "add_layer_norm_affine_f16" with role "add-and-normalize", and is labelled "fused
// residual add and LayerNorm". Every command is checked (a source exists, is live on the
// command's tile in that phase) before any is rewritten, so on error the schedule is unchanged.
//
// REQUIRES: every LayerNorm command has at least one input (throws std::logic_error otherwise).
[[nodiscard]] Result<void> fuse_deferred_residual_into_layer_norm(
    quarn_compiler::Schedule& schedule, std::uint64_t phase_start, DeferredResidualAdd deferred);

}  // namespace quarn_runtime::siglip
