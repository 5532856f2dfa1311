/*
 * Builds one template compute step from the call at one index in every instance's command list.
 * Every instance that has the call must agree on the number of inputs and arguments. Values that
 * vary are interned into the template records as per-instance rows: a presence condition when some
 * instances lack the call, a kernel symbol when the operations differ, and one row per operand
 * position.
 */
#include "quarn/runtime/static_codegen/template_compute.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace quarn_runtime::static_codegen {

namespace {

using quarn_compiler::LoweredComputeCommand;

// Null when the instance has no command at this index, meaning it skips this call.
const LoweredComputeCommand* command_at(const TemplateInstanceCommands& instance,
                                        std::size_t index) {
  return index < instance.size() ? &instance[index].get() : nullptr;
}

// Operand `position` of a command: the output address, then the inputs, then the arguments.
// REQUIRES: `position` is below 1 + inputs + arguments.
std::uint32_t operand(const LoweredComputeCommand& command, std::size_t position) {
  if (position == 0) return command.output_address;
  const std::size_t input = position - 1;
  if (input < command.input_addresses.size()) return command.input_addresses[input];
  return command.arguments[input - command.input_addresses.size()];
}

}  // namespace

Result<StaticTemplateStep> plan_template_compute_step(
    std::span<const TemplateInstanceCommands> commands, std::size_t command_index,
    TemplateRecords& records, std::string_view template_name, std::uint64_t relative_phase) {
  // Supplying one command list per record instance is a caller contract, so a mismatch throws
  // instead of returning a failure.
  if (commands.size() != records.instances()) {
    throw std::invalid_argument(fmt::format("template {} has {} command lists for {} instances",
                                            template_name, commands.size(), records.instances()));
  }
  const LoweredComputeCommand* first = nullptr;
  std::size_t active = 0;
  bool dynamic_kernel = false;
  for (const auto& instance : commands) {
    const LoweredComputeCommand* command = command_at(instance, command_index);
    if (command == nullptr) continue;
    ++active;
    // The first present command sets the input and argument counts that every later command is
    // checked against.
    if (first == nullptr) {
      first = command;
      continue;
    }
    if (command->input_addresses.size() != first->input_addresses.size() ||
        command->arguments.size() != first->arguments.size()) {
      return fail(fmt::format("template {} changes compute ABI in phase {} call {}", template_name,
                              relative_phase, command_index));
    }
    // Different operations are allowed; they make the kernel a per-instance value instead of a
    // fixed one.
    dynamic_kernel =
        dynamic_kernel || command->specialization.operation != first->specialization.operation;
  }
  if (first == nullptr) {
    // Every call index is expected to exist in at least one instance, so finding none is a caller
    // error and throws.
    throw std::invalid_argument(fmt::format("template {} has no call {} in phase {}", template_name,
                                            command_index, relative_phase));
  }
  const std::size_t value_registers = first->input_addresses.size() + first->arguments.size();
  // Inputs plus arguments must fit the template's value registers, and at least one input is
  // required.
  if (first->input_addresses.empty() || value_registers > TEMPLATE_MAX_VALUE_REGISTERS) {
    return fail(fmt::format("template {} has unsupported compute ABI in phase {} call {}",
                            template_name, relative_phase, command_index));
  }

  StaticTemplateStep::Compute step{.operation = first->specialization.operation.str()};
  // The condition is interned only when some instance skips the call. For three instances where
  // the middle one lacks it, the row is {1, 0, 1}.
  if (active != commands.size()) {
    std::vector<std::uint32_t> condition;
    condition.reserve(commands.size());
    for (const auto& instance : commands) {
      condition.push_back(command_at(instance, command_index) != nullptr ? 1U : 0U);
    }
    auto value = records.values(std::move(condition));
    if (!value) return std::unexpected(value.error());
    step.condition = *value;
  }
  if (dynamic_kernel) {
    std::vector<StaticTemplateRecordWord> kernels;
    kernels.reserve(commands.size());
    for (const auto& instance : commands) {
      const LoweredComputeCommand* command = command_at(instance, command_index);
      // A present call names its kernel by the quarn_stack_ symbol of its operation; an instance
      // that skips the call gets the number 0.
      kernels.push_back(command != nullptr
                            ? StaticTemplateRecordWord{StaticTemplateRecordWord::Symbol{
                                  fmt::format("quarn_stack_{}", command->specialization.operation)}}
                            : StaticTemplateRecordWord{StaticTemplateRecordWord::Value{0}});
    }
    auto value = records.words(std::move(kernels));
    if (!value) return std::unexpected(value.error());
    step.kernel = *value;
  }
  // The operand rows cover the output address plus every value register, in the order operand()
  // reads them.
  const std::size_t operand_count = 1 + value_registers;
  step.operands.reserve(operand_count);
  for (std::size_t position = 0; position < operand_count; ++position) {
    std::vector<std::uint32_t> values;
    values.reserve(commands.size());
    for (const auto& instance : commands) {
      const LoweredComputeCommand* command = command_at(instance, command_index);
      // An instance that skips the call borrows the first command's operand, so the row still has
      // one value per instance.
      values.push_back(operand(command != nullptr ? *command : *first, position));
    }
    auto value = records.values(std::move(values));
    if (!value) return std::unexpected(value.error());
    step.operands.push_back(*value);
  }
  return StaticTemplateStep{std::move(step)};
}

}  // namespace quarn_runtime::static_codegen
