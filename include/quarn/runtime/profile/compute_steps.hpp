#pragma once

// Profile steps that cover compute work: one lowered compute command, a tile's whole compute
// phase, and the idle step of a tile with nothing to do in a phase. Every step built here has
// epoch 0; machine-word indices and phases keep their low 32 bits in the step.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/lowered.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package.hpp"

namespace quarn_runtime {

// A value `profile_metadata` can render: text, a boolean or an unsigned integer.
template <class Value>
concept ProfileMetadataValue =
    std::convertible_to<const Value&, std::string_view> || std::unsigned_integral<Value>;

// A metadata entry with `value` in its display form: integers in decimal, booleans as "true" or
// "false", text unchanged.
template <ProfileMetadataValue Value>
[[nodiscard]] quarn_package::ProfileMetadata profile_metadata(std::string name,
                                                              const Value& value) {
  if constexpr (std::same_as<Value, bool>) {
    return {std::move(name), value ? "true" : "false"};
  } else if constexpr (std::unsigned_integral<Value>) {
    return {std::move(name), std::to_string(value)};
  } else {
    return {std::move(name), std::string(std::string_view(value))};
  }
}

// Dimensions joined by 'x' ("64x64x64"); empty for an empty shape.
[[nodiscard]] std::string shape_text(const std::vector<std::uint64_t>& shape);

// The `Compute` step of one lowered command, named by its "label" metadata, else by its kernel and
// role ("gemm (inner-block-3)"), else by its kernel alone when the role is empty. The metadata
// lists the key, output, inputs paired with their addresses, arguments, then the command's own
// metadata in key order.
[[nodiscard]] quarn_package::ProfileStep compute_profile_step(
    std::uint64_t local_index, const quarn_compiler::LoweredComputeCommand& command);

// What logical tile `tile` does in compute phase `phase`: a `Compute` step described by its first
// command there (with the number of its commands as "active_commands"), or the idle step when it
// has none. Throws std::logic_error when `phase` is not a compute phase of `schedule`.
[[nodiscard]] quarn_package::ProfileStep phase_compute_profile_step(
    const quarn_compiler::Schedule& schedule, std::uint16_t tile, std::uint64_t local_index,
    std::uint64_t phase);

// The `Idle` step of a tile without work in phase `phase` of operation `op`. In a compute phase
// with commands it names the phase's first command and lists the metadata entries every command
// of the phase shares ("label" excepted). Throws std::logic_error when `phase` is past the end.
[[nodiscard]] quarn_package::ProfileStep idle_compute_profile_step(
    const quarn_compiler::Schedule& schedule, std::uint64_t local_index, quarn_compiler::OpId op,
    std::uint64_t phase);

}  // namespace quarn_runtime
