#pragma once

// The records the template planners hand to their callers: the planner's input region, the
// template plan with its body steps, the values the body reads per instance, the record and patch
// words, the caller's exchange-plan patches, and the table-driven exchange/compute runs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarn/range.hpp"

namespace quarn_runtime {

// One template to build: a name and, per instance in program order, the global phases it covers.
// At least two instances, all of the same phase count.
struct StaticTemplateRegion {
  std::string name;
  std::vector<quarn::PhaseRange> phase_instances;

  friend bool operator==(const StaticTemplateRegion&, const StaticTemplateRegion&) = default;
};

std::ostream& operator<<(std::ostream& out, const StaticTemplateRegion& region);

}  // namespace quarn_runtime

namespace quarn_runtime::static_codegen {

using quarn_runtime::StaticTemplateRegion;

// How the template body obtains a value that may differ per instance.
struct TemplateValue {
  // The same word for every instance; only produced below 0x100000.
  struct Constant {
    std::uint32_t value;
    friend bool operator==(const Constant&, const Constant&) = default;
  };
  // The word in `slot` of the instance's record.
  struct Record {
    std::uint16_t slot;
    friend bool operator==(const Record&, const Record&) = default;
  };
  // The word in `slot` of the instance's record plus `offset`, exactly the instance's value.
  struct RecordOffset {
    std::uint16_t slot;
    std::int32_t offset;
    friend bool operator==(const RecordOffset&, const RecordOffset&) = default;
  };
  // Entry `index` of the template's shared word list.
  struct Shared {
    std::uint16_t index;
    friend bool operator==(const Shared&, const Shared&) = default;
  };

  std::variant<Constant, Record, RecordOffset, Shared> value;

  friend bool operator==(const TemplateValue&, const TemplateValue&) = default;
};

// One stored word of a record or of the shared list.
struct StaticTemplateRecordWord {
  struct Value {
    std::uint32_t value;
    friend bool operator==(const Value&, const Value&) = default;
  };
  // A named symbol resolved after planning, such as a kernel entry "quarn_stack_add_f16".
  struct Symbol {
    std::string name;
    friend bool operator==(const Symbol&, const Symbol&) = default;
  };

  std::variant<Value, Symbol> value;

  friend bool operator==(const StaticTemplateRecordWord&,
                         const StaticTemplateRecordWord&) = default;
};

// The new content of one changed record slot.
struct StaticTemplatePatchValue {
  struct Word {
    StaticTemplateRecordWord word;
    friend bool operator==(const Word&, const Word&) = default;
  };
  // Added to the slot's current `Value` word; used only when old and new are both `Value`s.
  struct Delta {
    std::int16_t delta;
    friend bool operator==(const Delta&, const Delta&) = default;
  };

  std::variant<Word, Delta> value;

  friend bool operator==(const StaticTemplatePatchValue&,
                         const StaticTemplatePatchValue&) = default;
};

// One changed slot of a patch.
struct StaticTemplatePatchEntry {
  std::uint16_t slot{};
  StaticTemplatePatchValue value;

  friend bool operator==(const StaticTemplatePatchEntry&,
                         const StaticTemplatePatchEntry&) = default;
};

// The changes that turn one record into the next, in ascending slot order, one per changed slot.
using StaticTemplatePatch = std::vector<StaticTemplatePatchEntry>;

// The caller's sender instruction that must be rewritten each time an exchange plan is used.
struct StaticPlanPatch {
  std::uint32_t word_address{};  // tile address of the plan word
  std::uint16_t word_offset{};   // position of that word inside the plan, in words
  std::uint32_t instruction{};   // the word to store there

  friend bool operator==(const StaticPlanPatch&, const StaticPlanPatch&) = default;
};

// A word position of the exchange plan rows at which the instances disagree.
struct TemplatePlanWord {
  std::uint16_t index{};
  TemplateValue value;

  friend bool operator==(const TemplatePlanWord&, const TemplatePlanWord&) = default;
};

// One step of a template body.
struct StaticTemplateStep {
  // One exchange epoch.
  struct Exchange {
    // The first (in instance order) sender patch's word offset, when any instance has one.
    std::optional<std::uint16_t> sender_word_offset;
    // Each instance's patch word address; only when the instances disagree on the offset.
    std::optional<TemplateValue> sender_address;
    // Each instance's patch instruction (0 without a patch); present with `sender_word_offset`.
    std::optional<TemplateValue> sender_instruction;
    std::vector<TemplatePlanWord> plan_words;  // ascending by index
    TemplateValue plan_address;
    TemplateValue active;  // 0 for an idle exchange row, 1 otherwise

    friend bool operator==(const Exchange&, const Exchange&) = default;
  };
  // One compute call.
  struct Compute {
    std::string operation;
    // Output address, input addresses, then arguments.
    std::vector<TemplateValue> operands;
    // Each instance's kernel entry symbol, when the instances call different kernels.
    std::optional<TemplateValue> kernel;
    // 1 for instances that make the call, 0 for the others, when some do not.
    std::optional<TemplateValue> condition;

    friend bool operator==(const Compute&, const Compute&) = default;
  };
  // A relative phase in which no instance computes.
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };

  std::variant<Exchange, Compute, Idle> value;

  friend bool operator==(const StaticTemplateStep&, const StaticTemplateStep&) = default;
};

// Number of storage segments a record is cut into for patching.
inline constexpr std::size_t TEMPLATE_PATCH_SEGMENTS = 4;

// One planned template: a shared body, one record per instance rewritten in place by patches.
struct StaticTemplatePlan {
  std::string name;
  std::vector<quarn::StepRange> instance_steps;  // contiguous, one per instance
  std::vector<std::uint32_t> record_addresses;
  std::vector<std::uint32_t> record_secondary_addresses;
  std::uint16_t record_split{};  // slots [0, record_split) are primary
  std::vector<std::vector<StaticTemplateRecordWord>> records;
  std::vector<std::array<std::uint32_t, TEMPLATE_PATCH_SEGMENTS>> patch_addresses;
  std::vector<StaticTemplatePatch> patches;
  std::uint32_t shared_address{};  // left 0 by the planner
  std::vector<StaticTemplateRecordWord> shared;
  std::vector<StaticTemplateStep> steps;

  friend bool operator==(const StaticTemplatePlan&, const StaticTemplatePlan&) = default;
};

// Alternating exchange and compute steps whose call never changes, driven from a table of
// per-exchange plan addresses with bit 0 set for active exchanges.
struct ExchangeComputeRun {
  std::uint64_t start_step{};
  std::uint64_t iterations{};
  std::uint32_t table_address{};  // the table occupies 4 * iterations bytes
  std::vector<std::uint32_t> table_entries;

  friend bool operator==(const ExchangeComputeRun&, const ExchangeComputeRun&) = default;
};

std::ostream& operator<<(std::ostream& out, const TemplateValue& value);
std::ostream& operator<<(std::ostream& out, const StaticTemplateRecordWord& word);
std::ostream& operator<<(std::ostream& out, const StaticTemplatePatchValue& value);
std::ostream& operator<<(std::ostream& out, const StaticTemplatePatchEntry& entry);
std::ostream& operator<<(std::ostream& out, const StaticPlanPatch& patch);
std::ostream& operator<<(std::ostream& out, const TemplatePlanWord& word);
std::ostream& operator<<(std::ostream& out, const StaticTemplateStep& step);
std::ostream& operator<<(std::ostream& out, const StaticTemplatePlan& plan);
std::ostream& operator<<(std::ostream& out, const ExchangeComputeRun& run);

}  // namespace quarn_runtime::static_codegen

template <>
struct std::hash<quarn_runtime::static_codegen::StaticTemplateRecordWord> {
  std::size_t operator()(
      const quarn_runtime::static_codegen::StaticTemplateRecordWord& word) const noexcept;
};
