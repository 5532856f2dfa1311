// The record classes of static code generation: template requests and plans, their values,
// record words and patches, and exchange-compute runs with their request.

#include "quarn/io/exchange_compute_runs_file.hpp"
#include "quarn/io/template_plans_file.hpp"
#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "quarn/runtime/static_codegen/template_plan.hpp"
#include "quarn/runtime/static_codegen/template_planning.hpp"
#include "record_class.hpp"
#include "records.hpp"

namespace quarn_python {
namespace {

// Registers the word-level records. Three of them are variant records: TemplateValue,
// StaticTemplateRecordWord and StaticTemplatePatchValue. Each variant gets its alternatives as
// nested classes. The plain patch and plan-word records follow.
void register_values(py::module_& module) {
  using namespace quarn_runtime::static_codegen;
  // The handle is kept in a variable for two reasons. Its python_class() is the parent the
  // alternatives are created under, which makes them reachable as TemplateValue.Constant and the
  // like. And the outer record's own field is only added after the alternatives.
  auto value = RecordClass<TemplateValue>(
      module, "TemplateValue",
      "A word of a template: `value` is a TemplateValue.Constant, .Record, .RecordOffset or "
      ".Shared.");
  // Each alternative is a complete record with its own fields and its own finish(), closed before
  // the next alternative starts.
  RecordClass<TemplateValue::Constant>(value.python_class(), "Constant", "A fixed word.")
      .field("value", &TemplateValue::Constant::value)
      .finish();
  RecordClass<TemplateValue::Record>(value.python_class(), "Record",
                                     "The word in slot `slot` of the instance's record.")
      .field("slot", &TemplateValue::Record::slot)
      .finish();
  // Unlike Record, this alternative carries two fields: the slot and the signed offset applied to
  // that record word.
  RecordClass<TemplateValue::RecordOffset>(value.python_class(), "RecordOffset",
                                           "A record word plus a signed offset.")
      .field("slot", &TemplateValue::RecordOffset::slot)
      .field("offset", &TemplateValue::RecordOffset::offset)
      .finish();
  // Shared points into the plan's shared words by index, not into the instance record by slot.
  RecordClass<TemplateValue::Shared>(value.python_class(), "Shared",
                                     "The word at `index` of the plan's shared words.")
      .field("index", &TemplateValue::Shared::index)
      .finish();
  // The variant field is declared only after all four alternatives are finished, so each
  // alternative already exists as a class when this field is set up. finish() on the outer record
  // is the last call.
  value.variant_field("value", &TemplateValue::value).finish();

  // Same build order as TemplateValue: outer record, nested alternatives, then the variant field.
  auto word = RecordClass<StaticTemplateRecordWord>(
      module, "StaticTemplateRecordWord",
      "A word of an instance record: `value` is a StaticTemplateRecordWord.Value or .Symbol.");
  RecordClass<StaticTemplateRecordWord::Value>(word.python_class(), "Value", "A known word.")
      .field("value", &StaticTemplateRecordWord::Value::value)
      .finish();
  // This alternative carries a symbol `name` instead of a number; its docstring places the
  // resolution at load time.
  RecordClass<StaticTemplateRecordWord::Symbol>(word.python_class(), "Symbol",
                                                "A word resolved from a symbol when loaded.")
      .field("name", &StaticTemplateRecordWord::Symbol::name)
      .finish();
  word.variant_field("value", &StaticTemplateRecordWord::value).finish();

  // Third variant record, built in the same order: outer record, alternatives, variant field.
  auto patch = RecordClass<StaticTemplatePatchValue>(
      module, "StaticTemplatePatchValue",
      "What a patch stores: `value` is a StaticTemplatePatchValue.Word or .Delta.");
  RecordClass<StaticTemplatePatchValue::Word>(patch.python_class(), "Word", "A whole word.")
      .field("word", &StaticTemplatePatchValue::Word::word)
      .finish();
  // Delta stores a signed change to the existing word, where Word replaces the whole word.
  RecordClass<StaticTemplatePatchValue::Delta>(patch.python_class(), "Delta",
                                               "A signed change of the word already there.")
      .field("delta", &StaticTemplatePatchValue::Delta::delta)
      .finish();
  patch.variant_field("value", &StaticTemplatePatchValue::value).finish();

  // The records from here on have no alternatives. Each is built and finished in one chain
  // directly on the module.
  RecordClass<StaticTemplatePatchEntry>(module, "StaticTemplatePatchEntry",
                                        "A patch of one record slot.")
      .field("slot", &StaticTemplatePatchEntry::slot)
      .field("value", &StaticTemplatePatchEntry::value)
      .finish();
  // Three fields locate and describe the stored word: an address, an offset within it, and the
  // instruction.
  RecordClass<StaticPlanPatch>(module, "StaticPlanPatch", "A word stored into an exchange plan.")
      .field("word_address", &StaticPlanPatch::word_address)
      .field("word_offset", &StaticPlanPatch::word_offset)
      .field("instruction", &StaticPlanPatch::instruction)
      .finish();
  // Pairs a word index with its value.
  RecordClass<TemplatePlanWord>(module, "TemplatePlanWord", "A templated word of a plan.")
      .field("index", &TemplatePlanWord::index)
      .field("value", &TemplatePlanWord::value)
      .finish();
}

// Registers the step variant, the region and plan records, the plans of one tile program, and the
// request for template planning.
void register_plans(py::module_& module) {
  using namespace quarn_runtime::static_codegen;
  using quarn_io::TemplateRequest;
  using Step = StaticTemplateStep;
  // Step is only a local alias for StaticTemplateStep; the name Python sees is the full one given
  // here.
  auto step = RecordClass<Step>(
      module, "StaticTemplateStep",
      "One step of a template: `value` is a StaticTemplateStep.Exchange, .Compute or .Idle.");
  // All six fields are exposed under their C++ member names.
  RecordClass<Step::Exchange>(step.python_class(), "Exchange", "A templated exchange row.")
      .field("sender_word_offset", &Step::Exchange::sender_word_offset)
      .field("sender_address", &Step::Exchange::sender_address)
      .field("sender_instruction", &Step::Exchange::sender_instruction)
      .field("plan_words", &Step::Exchange::plan_words)
      .field("plan_address", &Step::Exchange::plan_address)
      .field("active", &Step::Exchange::active)
      .finish();
  // Compute carries the operation, its operands, the kernel and a condition.
  RecordClass<Step::Compute>(step.python_class(), "Compute", "A templated kernel call.")
      .field("operation", &Step::Compute::operation)
      .field("operands", &Step::Compute::operands)
      .field("kernel", &Step::Compute::kernel)
      .field("condition", &Step::Compute::condition)
      .finish();
  // Idle has no fields, so its chain is just the constructor and finish().
  RecordClass<Step::Idle>(step.python_class(), "Idle", "A step with nothing to run.").finish();
  // As in register_values, the variant field is added only once Exchange, Compute and Idle are all
  // finished.
  step.variant_field("value", &Step::value).finish();

  RecordClass<StaticTemplateRegion>(module, "StaticTemplateRegion",
                                    "A named region and the phase ranges of its instances.")
      .field("name", &StaticTemplateRegion::name)
      .field("phase_instances", &StaticTemplateRegion::phase_instances)
      .finish();
  // The largest record here. It groups the region's name, its steps, its record and patch
  // addresses with their contents, the record split, and the shared words.
  RecordClass<StaticTemplatePlan>(module, "StaticTemplatePlan",
                                  "One region's template, its instances' records and patches.")
      .field("name", &StaticTemplatePlan::name)
      .field("instance_steps", &StaticTemplatePlan::instance_steps)
      .field("record_addresses", &StaticTemplatePlan::record_addresses)
      .field("record_secondary_addresses", &StaticTemplatePlan::record_secondary_addresses)
      .field("record_split", &StaticTemplatePlan::record_split)
      .field("records", &StaticTemplatePlan::records)
      .field("patch_addresses", &StaticTemplatePlan::patch_addresses)
      .field("patches", &StaticTemplatePlan::patches)
      .field("shared_address", &StaticTemplatePlan::shared_address)
      .field("shared", &StaticTemplatePlan::shared)
      .field("steps", &StaticTemplatePlan::steps)
      .finish();
  // Pairs the list of plans with end_cursor; ExchangeComputeRuns uses the same shape.
  RecordClass<StaticTemplatePlans>(module, "StaticTemplatePlans",
                                   "The templates of one tile program and the cursor after them.")
      .field("plans", &StaticTemplatePlans::plans)
      .field("end_cursor", &StaticTemplatePlans::end_cursor)
      .finish();
  // TemplateRequest comes from quarn_io, not from the static_codegen namespace the other records
  // use.
  RecordClass<TemplateRequest>(module, "TemplateRequest",
                               "What template planning of one tile program is asked for.")
      .field("tile", &TemplateRequest::tile)
      .field("plan_addresses", &TemplateRequest::plan_addresses)
      .field("plan_rows", &TemplateRequest::plan_rows)
      .field("plan_patches", &TemplateRequest::plan_patches)
      .field("regions", &TemplateRequest::regions)
      .field("cursor", &TemplateRequest::cursor)
      .field("cyclic", &TemplateRequest::cyclic)
      .finish();
}

// Registers the exchange-compute run records and the request that asks for them; none of these are
// variant records.
void register_runs(py::module_& module) {
  using namespace quarn_runtime::static_codegen;
  using quarn_io::ExchangeComputeRunsRequest;
  // A run is described by its first step, its iteration count, and the address and entries of the
  // table that drives it.
  RecordClass<ExchangeComputeRun>(module, "ExchangeComputeRun",
                                  "A run of alike exchange-compute steps driven by a table.")
      .field("start_step", &ExchangeComputeRun::start_step)
      .field("iterations", &ExchangeComputeRun::iterations)
      .field("table_address", &ExchangeComputeRun::table_address)
      .field("table_entries", &ExchangeComputeRun::table_entries)
      .finish();
  RecordClass<ExchangeComputeRuns>(module, "ExchangeComputeRuns",
                                   "The runs of one tile program and the cursor after them.")
      .field("runs", &ExchangeComputeRuns::runs)
      .field("end_cursor", &ExchangeComputeRuns::end_cursor)
      .finish();
  // Also from quarn_io. It shares tile, plan_addresses and cursor with TemplateRequest, and has
  // `enabled` where TemplateRequest has rows, patches, regions and cyclic.
  RecordClass<ExchangeComputeRunsRequest>(module, "ExchangeComputeRunsRequest",
                                          "What run planning of one tile program is asked for.")
      .field("tile", &ExchangeComputeRunsRequest::tile)
      .field("plan_addresses", &ExchangeComputeRunsRequest::plan_addresses)
      .field("cursor", &ExchangeComputeRunsRequest::cursor)
      .field("enabled", &ExchangeComputeRunsRequest::enabled)
      .finish();
}

}  // namespace

// The only function outside the anonymous namespace. It registers the three groups into the same
// module.
void register_template_records(py::module_& module) {
  // The groups run in a fixed order: word values first, then plans, then runs.
  register_values(module);
  register_plans(module);
  register_runs(module);
}

}  // namespace quarn_python
