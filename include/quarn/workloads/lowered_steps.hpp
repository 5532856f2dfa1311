#pragma once

// The steps of tile programs and the kernel calls that the example and the test workloads build:
// a call is described once and gives both the schedule's command and the tile's lowered step, so
// the two never disagree. A compute phase's op is numbered by the phase.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/lowered.hpp"
#include "quarn/compiler/schedule.hpp"

namespace quarn_workloads {

// The first word of an exchange row: the `sans` word of operand 1 when `active`, of operand 0
// (the idle word) otherwise.
[[nodiscard]] std::uint32_t activity_word(bool active);

// An exchange of `phase` in `epoch` whose row holds `row`.
[[nodiscard]] quarn_compiler::LoweredTileStep exchange_step(std::uint64_t phase,
                                                            std::uint64_t epoch,
                                                            std::vector<std::uint32_t> row = {});

// A compute step of `phase` whose tile has no command.
[[nodiscard]] quarn_compiler::LoweredTileStep idle_step(std::uint64_t phase);

// The specialization of `operation` for `shape` as the workloads compile every kernel: on six
// workers with 32-byte alignment.
[[nodiscard]] quarn_compiler::SpecializationKey kernel_key(std::string operation,
                                                           std::vector<std::uint64_t> shape,
                                                           std::string role);

// One kernel call of the compute phase `phase`.
struct Call {
  std::uint64_t phase{};
  quarn_compiler::TensorId output;
  std::uint32_t output_address{};
  // Each input tensor with its address on the tile, in argument order.
  std::vector<std::pair<quarn_compiler::TensorId, std::uint32_t>> inputs;
  std::vector<std::uint32_t> arguments;
  quarn_compiler::SpecializationKey specialization;
  quarn_compiler::Metadata metadata;
};

// The schedule's command of `call` on `tile`.
[[nodiscard]] quarn_compiler::KernelCommand kernel_command(const Call& call, std::uint16_t tile);

// The tile's lowered step of `call`.
[[nodiscard]] quarn_compiler::LoweredTileStep compute_step(Call call);

}  // namespace quarn_workloads
