#pragma once

// Builders of lowered tile steps for tests, self-checks, workloads and benchmarks. Activity
// words, exchange and idle steps are those the full-chip example builds with.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quarn/compiler/lowered.hpp"
#include "quarn/workloads/lowered_steps.hpp"

namespace quarn_testing {

using quarn_workloads::activity_word;
using quarn_workloads::exchange_step;
using quarn_workloads::idle_step;

// A call of `operation` in `phase` (op `phase`) writing tensor 3 at `output_address` from tensor
// 1 at 0x50000 and tensor 2 at `input_address`, with the specialization of a 12x64x64 block on
// six workers.
inline quarn_compiler::LoweredTileStep compute_step(
    std::uint64_t phase, std::uint32_t input_address, std::vector<std::uint32_t> arguments,
    std::string operation = "gemm_f16_accumulate", std::uint32_t output_address = 0x80000,
    std::map<std::string, std::string> metadata = {}) {
  using quarn_compiler::TensorId;
  return quarn_workloads::compute_step(
      {.phase = phase,
       .output = TensorId{3},
       .output_address = output_address,
       .inputs = {{TensorId{1}, 0x50000}, {TensorId{2}, input_address}},
       .arguments = std::move(arguments),
       .specialization =
           quarn_workloads::kernel_key(std::move(operation), {12, 64, 64}, "inner-block"),
       .metadata = std::move(metadata)});
}

}  // namespace quarn_testing
