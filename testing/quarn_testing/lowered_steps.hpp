#pragma once

// Builders of lowered tile steps for tests, self-checks, workloads and benchmarks.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quarn/compiler/lowered.hpp"
#include "quarn/exchange.hpp"

namespace quarn_testing {

// The first word of an exchange row: the `sans` word of operand 1 when `active`, of operand 0
// (the idle word) otherwise.
inline std::uint32_t activity_word(bool active) {
  return quarn_exchange::sans(active ? 1 : 0);
}

// An exchange of `phase` in `epoch` whose row holds `row`.
inline quarn_compiler::LoweredTileStep exchange_step(std::uint64_t phase, std::uint64_t epoch,
                                                     std::vector<std::uint32_t> row = {}) {
  return {quarn_compiler::LoweredTileStep::Exchange{
      .phase = phase, .epoch = epoch, .row = quarn_compiler::make_row(std::move(row))}};
}

// A compute step of `phase` whose tile has no command, named by op `phase`.
inline quarn_compiler::LoweredTileStep idle_step(std::uint64_t phase) {
  return {quarn_compiler::LoweredTileStep::IdleCompute{.op = quarn_compiler::OpId{phase},
                                                       .phase = phase}};
}

// A call of `operation` in `phase` (op `phase`) writing tensor 3 at `output_address` from tensor
// 1 at 0x50000 and tensor 2 at `input_address`, with the specialization of a 12x64x64 block on
// six workers.
inline quarn_compiler::LoweredTileStep compute_step(
    std::uint64_t phase, std::uint32_t input_address, std::vector<std::uint32_t> arguments,
    std::string operation = "gemm_f16_accumulate", std::uint32_t output_address = 0x80000,
    std::map<std::string, std::string> metadata = {}) {
  using quarn_compiler::TensorId;
  return {quarn_compiler::LoweredTileStep::Compute{quarn_compiler::LoweredComputeCommand{
      .op = quarn_compiler::OpId{phase},
      .phase = phase,
      .output = TensorId{3},
      .inputs = {TensorId{1}, TensorId{2}},
      .output_address = output_address,
      .input_addresses = {0x50000, input_address},
      .arguments = std::move(arguments),
      .specialization = {.operation = std::move(operation),
                         .shape = {12, 64, 64},
                         .worker_count = 6,
                         .role = "inner-block",
                         .alignment = 32},
      .metadata = std::move(metadata),
  }}};
}

}  // namespace quarn_testing
