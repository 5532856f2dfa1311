// Checks of the `siglip` section: GEMM output blocks and the deferred residual add.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checks.hpp"
#include "quarn/compiler/gemm.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/exchange.hpp"
#include "quarn/runtime/siglip/deferred_residual.hpp"
#include "quarn/runtime/siglip/gemm_output_blocks.hpp"

namespace quarn_selfcheck::siglip::tests {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::GemmDataType;
using quarn_compiler::KernelCommand;
using quarn_compiler::OpId;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::SpecializationKey;
using quarn_compiler::TensorId;
using quarn_runtime::siglip::choose_gemm_output_block_columns;
using quarn_runtime::siglip::defer_terminal_residual_add;
using quarn_runtime::siglip::DeferredResidualAdd;
using quarn_runtime::siglip::fuse_deferred_residual_into_layer_norm;

namespace {

// A kernel command on tile 0 with the given operation and tensor indices.
KernelCommand command(std::string operation, std::uint64_t output,
                      std::initializer_list<std::uint64_t> inputs) {
  // Arguments are fixed at {1, 16, 1}, shape {1, 16}, six workers, an empty role and alignment 8;
  // only the operation and the tensor indices vary.
  std::vector<TensorId> input_ids;
  for (const std::uint64_t input : inputs) input_ids.push_back(TensorId{input});
  return KernelCommand{
      .tile = 0,
      .output = TensorId{output},
      .inputs = std::move(input_ids),
      .arguments = {1, 16, 1},
      .specialization = SpecializationKey{.operation = std::move(operation),
                                          .shape = {1, 16},
                                          .worker_count = 6,
                                          .role = "",
                                          .alignment = 8},
      .metadata = {},
  };
}

}  // namespace

QUARN_SELFCHECK_DEFINE(automatic_output_blocks_respect_weight_transfer_capacity) {
  const GemmDataType f16{GemmDataType::F16{}};
  const std::uint16_t output =
      unwrap(choose_gemm_output_block_columns(4096, 18, 128, 1152, 1472, f16, 0));
  // The chosen column count times 128 times the f16 weight element size, in bytes, must fit one
  // transfer of MAX_TRANSFER_WORDS four-byte words.
  const std::uint32_t bytes = std::uint32_t{output} * 128U * f16.weight_element_bytes();
  QUARN_ASSERT(bytes <= quarn_exchange::MAX_TRANSFER_WORDS * 4U);
  // With 128 as the last argument instead of 0, the same request must fail.
  QUARN_ASSERT(!choose_gemm_output_block_columns(4096, 18, 128, 1152, 1472, f16, 128));
}

QUARN_SELFCHECK_DEFINE(terminal_residual_add_fuses_into_following_layer_norm) {
  Schedule schedule{
      .layouts = {}, .phases = {}, .allocations = {}, .tile_count = 1, .peak_sram = {}};
  // Tensors 1 to 4 are home on tile 0 at 0x60100, 0x60200, 0x60300 and 0x60400, 32 bytes each,
  // live to the end.
  for (std::uint64_t t = 1; t <= 4; ++t) {
    schedule.allocations.push_back(Allocation{
        .tensor = TensorId{t},
        .tile = 0,
        .address = static_cast<std::uint32_t>(0x60000 + t * 0x100),
        .size = 32,
        .live_from = 0,
        .live_until = quarn_compiler::LIVE_TO_END,
        .kind = AllocationKind{AllocationKind::Home{}},
    });
  }
  schedule.phases.push_back(Phase{Phase::Exchange{}});
  // The schedule ends with an exchange and an add_f16 that writes tensor 1 from tensors 1 and 2.
  schedule.phases.push_back(
      Phase{Phase::Compute{.op = OpId{1}, .commands = {command("add_f16", 1, {1, 2})}}});

  const std::optional<DeferredResidualAdd> deferred = unwrap(defer_terminal_residual_add(schedule));
  // Stopping on an empty optional keeps *deferred below valid.
  if (!deferred) stop("expected a deferred residual add");
  expect_eq(*deferred, DeferredResidualAdd{.sources = {{TensorId{1}, TensorId{2}}}});
  // Deferring removes both trailing phases, the exchange and the add, which leaves no phases at
  // all.
  QUARN_ASSERT(schedule.phases.empty());

  schedule.phases.push_back(Phase{Phase::Exchange{}});
  schedule.phases.push_back(Phase{
      Phase::Compute{.op = OpId{1}, .commands = {command("layer_norm_affine_f16", 4, {1, 3})}}});
  unwrap(fuse_deferred_residual_into_layer_norm(schedule, 0, *deferred));

  // get_if yields null when phase 1 is not a compute phase, so the stop keeps the pointer from
  // being dereferenced.
  const auto* fused = std::get_if<Phase::Compute>(&schedule.phases[1].value);
  if (fused == nullptr) stop("expected fused compute phase");
  expect_eq(fused->commands[0].specialization.operation, std::string("add_layer_norm_affine_f16"));
  // The fused kernel reads the deferred sources 1 and 2 first, then the layer norm's other input,
  // 3.
  expect_eq(fused->commands[0].inputs,
            std::vector<TensorId>{TensorId{1}, TensorId{2}, TensorId{3}});
}

}  // namespace quarn_selfcheck::siglip::tests
