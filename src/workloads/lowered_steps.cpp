/*
 * Builds the lowered tile steps and kernel records that workloads and tests share: exchange steps,
 * idle compute steps and compute steps, plus specialization keys and kernel commands. A `Call`
 * holds its inputs as tensor and address pairs. `compute_step` splits these pairs into two
 * parallel lists, and `kernel_command` keeps only the tensors. Both idle and compute steps use the
 * phase number as their op id.
 */
#include "quarn/workloads/lowered_steps.hpp"

#include "quarn/exchange.hpp"

namespace quarn_workloads {

using quarn_compiler::LoweredTileStep;
using quarn_compiler::OpId;

// Active maps to `sans(1)` and inactive to `sans(0)`, so callers pass booleans and never raw
// words.
std::uint32_t activity_word(bool active) {
  return quarn_exchange::sans(active ? 1 : 0);
}

LoweredTileStep exchange_step(std::uint64_t phase, std::uint64_t epoch,
                              std::vector<std::uint32_t> row) {
  // The row vector is moved into `make_row`, so the caller's vector is consumed.
  return {LoweredTileStep::Exchange{
      .phase = phase, .epoch = epoch, .row = quarn_compiler::make_row(std::move(row))}};
}

LoweredTileStep idle_step(std::uint64_t phase) {
  // The op id is the phase itself; for example, the idle step for phase 4 carries op 4.
  return {LoweredTileStep::IdleCompute{.op = OpId{phase}, .phase = phase}};
}

quarn_compiler::SpecializationKey kernel_key(std::string operation,
                                             std::vector<std::uint64_t> shape, std::string role) {
  // Every key gets six workers and alignment 32; only the operation, shape and role vary between
  // callers.
  return {.operation = std::move(operation),
          .shape = std::move(shape),
          .worker_count = 6,
          .role = std::move(role),
          .alignment = 32};
}

// `call` is const, so arguments, specialization and metadata are copied; the input addresses are
// dropped and only the first element of each pair is kept.
quarn_compiler::KernelCommand kernel_command(const Call& call, std::uint16_t tile) {
  quarn_compiler::KernelCommand command{.tile = tile,
                                        .output = call.output,
                                        .inputs = {},
                                        .arguments = call.arguments,
                                        .specialization = call.specialization,
                                        .metadata = call.metadata};
  command.inputs.reserve(call.inputs.size());
  for (const auto& input : call.inputs) command.inputs.push_back(input.first);
  return command;
}

// `call` is taken by value so that its arguments, specialization and metadata can be moved rather
// than copied.
LoweredTileStep compute_step(Call call) {
  quarn_compiler::LoweredComputeCommand lowered{.op = OpId{call.phase},
                                                .phase = call.phase,
                                                .output = call.output,
                                                .inputs = {},
                                                .output_address = call.output_address,
                                                .input_addresses = {},
                                                .arguments = std::move(call.arguments),
                                                .specialization = std::move(call.specialization),
                                                .metadata = std::move(call.metadata)};
  lowered.inputs.reserve(call.inputs.size());
  lowered.input_addresses.reserve(call.inputs.size());
  // The pairs are split in order, so `inputs[i]` and `input_addresses[i]` always describe the same
  // input.
  for (const auto& [tensor, address] : call.inputs) {
    lowered.inputs.push_back(tensor);
    lowered.input_addresses.push_back(address);
  }
  return {LoweredTileStep::Compute{std::move(lowered)}};
}

}  // namespace quarn_workloads
