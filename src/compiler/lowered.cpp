/*
 * Inspects, compares and prints lowered tile steps. A step holds an exchange, a compute command or
 * an idle compute, and step_phase reads the phase from whichever is held. An exchange row is
 * optional. row_words maps a missing row to a shared empty vector, so the activity test, equality
 * and printing treat missing and empty rows alike.
 */
#include "quarn/compiler/lowered.hpp"

#include <ostream>

#include "common/debug_list.hpp"
#include "common/overloaded.hpp"
#include "quarn/exchange.hpp"

namespace quarn_compiler {

using quarn::detail::Overloaded;
using quarn::detail::write_list;

const std::vector<std::uint32_t>& row_words(const LoweredTileStep::Exchange& step) noexcept {
  // A function-local static, so the returned reference stays valid after the call.
  static const std::vector<std::uint32_t> empty;
  return step.row ? *step.row : empty;
}

std::uint64_t step_phase(const LoweredTileStep& step) noexcept {
  if (const auto* exchange = std::get_if<LoweredTileStep::Exchange>(&step.value)) {
    return exchange->phase;
  }
  if (const auto* compute = std::get_if<LoweredTileStep::Compute>(&step.value)) {
    return compute->command.phase;
  }
  // Reached only once exchange and compute are ruled out; the visit below handles exactly these
  // three alternatives.
  return std::get_if<LoweredTileStep::IdleCompute>(&step.value)->phase;
}

bool exchange_is_active(const LoweredTileStep::Exchange& step) noexcept {
  const auto& words = row_words(step);
  // A missing or empty row counts as active; otherwise the step is inactive only when its first
  // word equals sans(0).
  return words.empty() || words.front() != quarn_exchange::sans(0);
}

// Compares row contents, not pointers, so a missing row equals an empty one.
bool operator==(const LoweredTileStep::Exchange& left, const LoweredTileStep::Exchange& right) {
  return left.phase == right.phase && left.epoch == right.epoch &&
         row_words(left) == row_words(right);
}

std::ostream& operator<<(std::ostream& out, const LoweredComputeCommand& command) {
  out << "LoweredComputeCommand { op: " << command.op << ", phase: " << command.phase
      << ", output: " << command.output << ", inputs: ";
  write_list(out, command.inputs) << ", output_address: " << command.output_address
                                  << ", input_addresses: ";
  write_list(out, command.input_addresses) << ", arguments: ";
  write_list(out, command.arguments)
      << ", specialization: " << command.specialization << ", metadata: ";
  // Metadata is printed as a string map after the other fields.
  return quarn::detail::write_string_map(out, command.metadata) << " }";
}

std::ostream& operator<<(std::ostream& out, const LoweredTileStep& step) {
  std::visit(Overloaded{
                 [&](const LoweredTileStep::Exchange& exchange) {
                   out << "Exchange { phase: " << exchange.phase << ", epoch: " << exchange.epoch
                       << ", row: ";
                   write_list(out, row_words(exchange)) << " }";
                 },
                 [&](const LoweredTileStep::Compute& compute) {
                   out << "Compute(" << compute.command << ')';
                 },
                 [&](const LoweredTileStep::IdleCompute& idle) {
                   out << "IdleCompute { op: " << idle.op << ", phase: " << idle.phase << " }";
                 },
             },
             step.value);
  return out;
}

std::ostream& operator<<(std::ostream& out, const LoweredTileProgram& program) {
  out << "LoweredTileProgram { tile: " << program.tile << ", steps: ";
  return write_list(out, program.steps) << " }";
}

}  // namespace quarn_compiler
