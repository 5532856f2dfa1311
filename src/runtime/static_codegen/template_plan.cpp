// Debug forms of the template records, printed by failed comparisons.

#include <ostream>

#include "common/debug_list.hpp"
#include "common/overloaded.hpp"
#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "quarn/runtime/static_codegen/template_plan.hpp"
#include "quarn/runtime/static_codegen/template_planning.hpp"

namespace quarn_runtime {

// Prints the region's name quoted and its per-instance phase ranges as a list.
std::ostream& operator<<(std::ostream& out, const StaticTemplateRegion& region) {
  out << "StaticTemplateRegion { name: ";
  quarn::detail::write_quoted(out, region.name) << ", phase_instances: ";
  return quarn::detail::write_list(out, region.phase_instances) << " }";
}

}  // namespace quarn_runtime

namespace quarn_runtime::static_codegen {

namespace {

using quarn::detail::Overloaded;
using quarn::detail::write_list;
using quarn::detail::write_quoted;

// Optionals print as None or Some(value), so an absent field stays visible in the output.
template <class T>
std::ostream& write_optional(std::ostream& out, const std::optional<T>& value) {
  if (!value) return out << "None";
  return out << "Some(" << *value << ')';
}

// Each word gets its own 0x prefix. The stream is put back to decimal after every word because
// std::hex stays in effect on the stream.
std::ostream& write_hex_list(std::ostream& out, const std::vector<std::uint32_t>& words) {
  out << '[';
  for (std::size_t i = 0; i < words.size(); ++i) {
    out << (i == 0 ? "0x" : ", 0x") << std::hex << words[i] << std::dec;
  }
  return out << ']';
}

}  // namespace

// Each alternative prints under its own label, so a constant and a record slot with the same
// number stay distinguishable.
std::ostream& operator<<(std::ostream& out, const TemplateValue& value) {
  std::visit(
      Overloaded{
          [&](const TemplateValue::Constant& constant) {
            out << "Constant(" << constant.value << ')';
          },
          [&](const TemplateValue::Record& record) { out << "Record(" << record.slot << ')'; },
          [&](const TemplateValue::RecordOffset& record) {
            out << "RecordOffset { slot: " << record.slot << ", offset: " << record.offset << " }";
          },
          [&](const TemplateValue::Shared& shared) { out << "Shared(" << shared.index << ')'; },
      },
      value.value);
  return out;
}

// Symbols are quoted through write_quoted; numbers print bare.
std::ostream& operator<<(std::ostream& out, const StaticTemplateRecordWord& word) {
  std::visit(Overloaded{
                 [&](const StaticTemplateRecordWord::Value& number) {
                   out << "Value(" << number.value << ')';
                 },
                 [&](const StaticTemplateRecordWord::Symbol& symbol) {
                   write_quoted(out << "Symbol(", symbol.name) << ')';
                 },
             },
             word.value);
  return out;
}

// A delta prints as a signed number; a full word nests the record word's own printing.
std::ostream& operator<<(std::ostream& out, const StaticTemplatePatchValue& value) {
  std::visit(
      Overloaded{
          [&](const StaticTemplatePatchValue::Word& word) { out << "Word(" << word.word << ')'; },
          [&](const StaticTemplatePatchValue::Delta& delta) {
            out << "Delta(" << delta.delta << ')';
          },
      },
      value.value);
  return out;
}

std::ostream& operator<<(std::ostream& out, const StaticTemplatePatchEntry& entry) {
  return out << '(' << entry.slot << ", " << entry.value << ')';
}

// The sender patch's fields all print in decimal.
std::ostream& operator<<(std::ostream& out, const StaticPlanPatch& patch) {
  return out << "StaticPlanPatch { word_address: " << patch.word_address
             << ", word_offset: " << patch.word_offset << ", instruction: " << patch.instruction
             << " }";
}

// A plan word prints as a pair: its word index, then its interned value.
std::ostream& operator<<(std::ostream& out, const TemplatePlanWord& word) {
  return out << '(' << word.index << ", " << word.value << ')';
}

// Every field of an exchange step is printed, with absent sender fields shown as None. A compute
// step's kernel and condition print None when every instance shared the operation and had the
// call.
std::ostream& operator<<(std::ostream& out, const StaticTemplateStep& step) {
  std::visit(
      Overloaded{
          [&](const StaticTemplateStep::Exchange& exchange) {
            out << "Exchange { sender_word_offset: ";
            write_optional(out, exchange.sender_word_offset) << ", sender_address: ";
            write_optional(out, exchange.sender_address) << ", sender_instruction: ";
            write_optional(out, exchange.sender_instruction) << ", plan_words: ";
            write_list(out, exchange.plan_words) << ", plan_address: " << exchange.plan_address
                                                 << ", active: " << exchange.active << " }";
          },
          [&](const StaticTemplateStep::Compute& compute) {
            write_quoted(out << "Compute { operation: ", compute.operation) << ", operands: ";
            write_list(out, compute.operands) << ", kernel: ";
            write_optional(out, compute.kernel) << ", condition: ";
            write_optional(out, compute.condition) << " }";
          },
          [&](const StaticTemplateStep::Idle&) { out << "Idle"; },
      },
      step.value);
  return out;
}

std::ostream& operator<<(std::ostream& out, const StaticTemplatePlan& plan) {
  write_quoted(out << "StaticTemplatePlan { name: ", plan.name) << ", instance_steps: ";
  write_list(out, plan.instance_steps) << ", record_addresses: ";
  write_hex_list(out, plan.record_addresses) << ", record_secondary_addresses: ";
  write_hex_list(out, plan.record_secondary_addresses)
      << ", record_split: " << plan.record_split << ", records: [";
  // Records print as a list of per-instance lists, separated by commas with no leading separator.
  for (std::size_t i = 0; i < plan.records.size(); ++i) {
    write_list(out << (i == 0 ? "" : ", "), plan.records[i]);
  }
  out << "], patch_addresses: [";
  // Each patch's fixed array of segment addresses is copied into a vector so that write_hex_list
  // can print it.
  for (std::size_t i = 0; i < plan.patch_addresses.size(); ++i) {
    write_hex_list(out << (i == 0 ? "" : ", "),
                   {plan.patch_addresses[i].begin(), plan.patch_addresses[i].end()});
  }
  out << "], patches: [";
  for (std::size_t i = 0; i < plan.patches.size(); ++i) {
    write_list(out << (i == 0 ? "" : ", "), plan.patches[i]);
  }
  // std::hex is reset right after the address, so the shared values and steps print in decimal.
  out << "], shared_address: 0x" << std::hex << plan.shared_address << std::dec << ", shared: ";
  write_list(out, plan.shared) << ", steps: ";
  return write_list(out, plan.steps) << " }";
}

// Table entries print in hex, which shows the active flag as the low bit of the plan address.
std::ostream& operator<<(std::ostream& out, const ExchangeComputeRun& run) {
  out << "ExchangeComputeRun { start_step: " << run.start_step << ", iterations: " << run.iterations
      << ", table_address: 0x" << std::hex << run.table_address << std::dec << ", table_entries: ";
  return write_hex_list(out, run.table_entries) << " }";
}

// end_cursor prints in hex, like the other addresses.
std::ostream& operator<<(std::ostream& out, const StaticTemplatePlans& plans) {
  write_list(out << "StaticTemplatePlans { plans: ", plans.plans);
  return out << ", end_cursor: 0x" << std::hex << plans.end_cursor << std::dec << " }";
}

std::ostream& operator<<(std::ostream& out, const ExchangeComputeRuns& runs) {
  write_list(out << "ExchangeComputeRuns { runs: ", runs.runs);
  return out << ", end_cursor: 0x" << std::hex << runs.end_cursor << std::dec << " }";
}

}  // namespace quarn_runtime::static_codegen
