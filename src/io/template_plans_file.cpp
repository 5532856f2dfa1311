/*
 * Describes the JSON schemas of two documents: a template request (tile, plan addresses, plan rows
 * with optional patches, regions, cursor, cyclic flag) and the template plans that answer it. Each
 * schema is a constexpr table of json::Field entries, with nested tables for nested objects. The
 * same table feeds both parse_model and write_model, so one description governs reading and
 * writing. Hand-written readers and writers cover shapes the generic helpers lack: nullable
 * patches, fixed-size patch segment arrays, record word arrays and an entry that holds either a
 * word or a delta. Each format gets a file reader, an in-memory parser, a file writer and a stream
 * writer.
 */
#include "quarn/io/template_plans_file.hpp"

#include <fmt/format.h>

#include <ostream>

#include "common/debug_list.hpp"
#include "io/json/file.hpp"
#include "io/json/records.hpp"
#include "io/json/template_values.hpp"

namespace quarn_io {

namespace {

using namespace quarn_runtime::static_codegen;

constexpr std::string_view REQUEST_FORMAT = "quarn.template-request";
constexpr std::string_view PLANS_FORMAT = "quarn.template-plans";

constexpr json::Field<StaticPlanPatch> PLAN_PATCH_FIELDS[] = {
    json::address<&StaticPlanPatch::word_address>("word_address"),
    json::number<&StaticPlanPatch::word_offset>("word_offset", "word offset"),
    json::number<&StaticPlanPatch::instruction>("instruction", "word"),
};

// A plan patch, or null for an exchange without one.
std::optional<StaticPlanPatch> plan_patch(json::Reader& reader, json::Value& value) {
  // A JSON null yields no patch, so plan_patches can mix patched and unpatched positions without
  // shifting indices.
  if (reader.is_null(value)) return std::nullopt;
  StaticPlanPatch patch;
  reader.record(value, PLAN_PATCH_FIELDS, patch);
  return patch;
}

// Mirror of plan_patch: an empty optional writes null, so the pattern of present and absent
// patches reads back unchanged.
void write_plan_patch(json::Writer& writer, const std::optional<StaticPlanPatch>& patch) {
  if (patch) {
    json::write_object(writer, PLAN_PATCH_FIELDS, *patch);
  } else {
    writer.null();
  }
}

constexpr json::Field<StaticTemplateRegion> REGION_FIELDS[] = {
    json::string<&StaticTemplateRegion::name>("name"),
    json::list<&StaticTemplateRegion::phase_instances, json::phase_range, json::write_range>(
        "phase_instances", json::Style::Inline),
};

// Field order here follows TemplateRequest's members; the plan_patches entries go through the
// nullable codec above rather than a plain object table.
constexpr json::Field<TemplateRequest> REQUEST_FIELDS[] = {
    json::tile<&TemplateRequest::tile>("tile"),
    json::via<&TemplateRequest::plan_addresses, json::addresses, json::write_addresses>(
        "plan_addresses"),
    json::list<&TemplateRequest::plan_rows, json::words, json::write_words>("plan_rows",
                                                                            json::Style::Block),
    json::list<&TemplateRequest::plan_patches, plan_patch, write_plan_patch>("plan_patches",
                                                                             json::Style::Block),
    json::objects<&TemplateRequest::regions, REGION_FIELDS>("regions", json::Style::Inline),
    json::address<&TemplateRequest::cursor>("cursor"),
    json::boolean<&TemplateRequest::cyclic>("cyclic"),
};

Result<TemplateRequest> parse_request(const json::Document& document) {
  return json::parse_model<TemplateRequest>(document, REQUEST_FORMAT, REQUEST_FIELDS);
}

// Reads a JSON array whose elements each go through json::record_word; used both for each entry of
// records and for the single shared list.
std::vector<StaticTemplateRecordWord> record_words(json::Reader& reader, json::Value& value) {
  return reader.vector<StaticTemplateRecordWord>(
      value, [&](json::Value& item) { return json::record_word(reader, item); });
}

// Writes the array form record_words reads, element by element with the matching record-word
// writer, so records round-trip.
void write_record_words(json::Writer& writer, const std::vector<StaticTemplateRecordWord>& words) {
  writer.begin_array();
  for (const auto& word : words) json::write_record_word(writer, word);
  writer.end_array();
}

constexpr json::Field<TemplatePlanWord> PLAN_WORD_FIELDS[] = {
    json::number<&TemplatePlanWord::index>("index", "word index"),
    json::via<&TemplatePlanWord::value, json::template_value, json::write_template_value>("value"),
};

using StepExchange = StaticTemplateStep::Exchange;
using StepCompute = StaticTemplateStep::Compute;

// Every value of an exchange except sender_word_offset and plan_words goes through the
// template-value codec, so each may hold whatever forms json::template_value accepts.
constexpr json::Field<StepExchange> STEP_EXCHANGE_FIELDS[] = {
    json::number<&StepExchange::sender_word_offset>("sender_word_offset", "word offset"),
    json::via<&StepExchange::sender_address, json::template_value, json::write_template_value>(
        "sender_address"),
    json::via<&StepExchange::sender_instruction, json::template_value, json::write_template_value>(
        "sender_instruction"),
    json::objects<&StepExchange::plan_words, PLAN_WORD_FIELDS>("plan_words", json::Style::Inline),
    json::via<&StepExchange::plan_address, json::template_value, json::write_template_value>(
        "plan_address"),
    json::via<&StepExchange::active, json::template_value, json::write_template_value>("active"),
};

constexpr json::Field<StepCompute> STEP_COMPUTE_FIELDS[] = {
    json::string<&StepCompute::operation>("operation"),
    json::list<&StepCompute::operands, json::template_value, json::write_template_value>(
        "operands", json::Style::Inline),
    json::via<&StepCompute::kernel, json::template_value, json::write_template_value>("kernel"),
    json::via<&StepCompute::condition, json::template_value, json::write_template_value>(
        "condition"),
};

// Idle carries no data, so an empty table serves as its field list and only its "idle" key marks
// the alternative.
constexpr std::array<json::Field<StaticTemplateStep::Idle>, 0> STEP_IDLE_FIELDS{};

// Each entry reads or writes the same variant member StaticTemplateStep::value as one alternative
// type, keyed by "exchange", "compute" or "idle".
constexpr json::Field<StaticTemplateStep> STEP_FIELDS[] = {
    json::alternative<&StaticTemplateStep::value, StepExchange, STEP_EXCHANGE_FIELDS>(
        "exchange", json::Style::Inline),
    json::alternative<&StaticTemplateStep::value, StepCompute, STEP_COMPUTE_FIELDS>(
        "compute", json::Style::Inline),
    json::alternative<&StaticTemplateStep::value, StaticTemplateStep::Idle, STEP_IDLE_FIELDS>(
        "idle", json::Style::Inline),
};

// The addresses of a plan's patch segments, one per segment.
std::array<std::uint32_t, TEMPLATE_PATCH_SEGMENTS> patch_segments(json::Reader& reader,
                                                                  json::Value& value) {
  // Zero-initialised so every slot has a defined value before the array is filled.
  std::array<std::uint32_t, TEMPLATE_PATCH_SEGMENTS> result{};
  std::size_t count = 0;
  reader.array(value, [&](json::Value& address) {
    // The length check comes before the store, so an array longer than TEMPLATE_PATCH_SEGMENTS is
    // reported as soon as the surplus element appears.
    if (count == result.size()) {
      reader.fail(
          fmt::format("expected {} patch segment addresses, found more", TEMPLATE_PATCH_SEGMENTS));
    }
    result[count++] = reader.address(address);
  });
  // Too few addresses are rejected as well, so only an array of exactly TEMPLATE_PATCH_SEGMENTS
  // addresses is accepted; the message gives both the expected count and the count found.
  if (count != result.size()) {
    reader.fail(fmt::format("expected {} patch segment addresses, found {}",
                            TEMPLATE_PATCH_SEGMENTS, count));
  }
  return result;
}

// Always writes exactly TEMPLATE_PATCH_SEGMENTS addresses, the shape patch_segments demands on
// reading.
void write_patch_segments(json::Writer& writer,
                          const std::array<std::uint32_t, TEMPLATE_PATCH_SEGMENTS>& segments) {
  writer.begin_array();
  for (const auto address : segments) writer.address(address);
  writer.end_array();
}

using PatchWord = StaticTemplatePatchValue::Word;
using PatchDelta = StaticTemplatePatchValue::Delta;

// An entry changes its slot by either a new word or a delta.
constexpr json::Field<StaticTemplatePatchEntry> PATCH_ENTRY_FIELDS[] = {
    json::number<&StaticTemplatePatchEntry::slot>("slot", "record slot"),
    {.name = "word",
     .presence = json::Presence::Choice,
     .read = [](json::Reader& reader, json::Value& value, StaticTemplatePatchEntry& entry,
                const auto&) { entry.value = {PatchWord{json::record_word(reader, value)}}; },
     .write =
         [](json::Writer& writer, const StaticTemplatePatchEntry& entry, const auto&) {
           // std::get assumes a Word, which the present predicate below checks for this key.
           json::write_record_word(writer, std::get<PatchWord>(entry.value.value).word);
         },
     .present =
         [](const StaticTemplatePatchEntry& entry) {
           return std::holds_alternative<PatchWord>(entry.value.value);
         }},
    {.name = "delta",
     .presence = json::Presence::Choice,
     .read =
         [](json::Reader& reader, json::Value& value, StaticTemplatePatchEntry& entry,
            const auto&) {
           // The delta is read as std::int16_t, the type PatchDelta stores.
           entry.value = {PatchDelta{reader.signed_number<std::int16_t>(value, "delta")}};
         },
     .write =
         [](json::Writer& writer, const StaticTemplatePatchEntry& entry, const auto&) {
           writer.signed_number(std::get<PatchDelta>(entry.value.value).delta);
         },
     .present =
         [](const StaticTemplatePatchEntry& entry) {
           return std::holds_alternative<PatchDelta>(entry.value.value);
         }},
};

// A patch is one line: a list of entries.
using Patches = json::codec::List<
    json::codec::List<json::codec::Object<StaticTemplatePatchEntry, PATCH_ENTRY_FIELDS>>>;

// records is a list of record-word lists, patch_addresses a list of fixed-size segment arrays, and
// patches a list of patch lines; shared is one record-word list written at shared_address.
constexpr json::Field<StaticTemplatePlan> PLAN_FIELDS[] = {
    json::string<&StaticTemplatePlan::name>("name"),
    json::list<&StaticTemplatePlan::instance_steps, json::step_range, json::write_range>(
        "instance_steps", json::Style::Inline),
    json::via<&StaticTemplatePlan::record_addresses, json::addresses, json::write_addresses>(
        "record_addresses"),
    json::via<&StaticTemplatePlan::record_secondary_addresses, json::addresses,
              json::write_addresses>("record_secondary_addresses"),
    json::number<&StaticTemplatePlan::record_split>("record_split", "record slot"),
    json::list<&StaticTemplatePlan::records, record_words, write_record_words>("records",
                                                                               json::Style::Block),
    json::list<&StaticTemplatePlan::patch_addresses, patch_segments, write_patch_segments>(
        "patch_addresses", json::Style::Block),
    json::member<&StaticTemplatePlan::patches, Patches>("patches", json::Style::Block),
    json::address<&StaticTemplatePlan::shared_address>("shared_address"),
    json::via<&StaticTemplatePlan::shared, record_words, write_record_words>("shared"),
    json::objects<&StaticTemplatePlan::steps, STEP_FIELDS>("steps", json::Style::Inline),
};

// The top level holds the plans in Block style plus the cursor value end_cursor.
constexpr json::Field<StaticTemplatePlans> PLANS_FIELDS[] = {
    json::objects<&StaticTemplatePlans::plans, PLAN_FIELDS>("plans", json::Style::Block),
    json::address<&StaticTemplatePlans::end_cursor>("end_cursor"),
};

Result<StaticTemplatePlans> parse_plans(const json::Document& document) {
  return json::parse_model<StaticTemplatePlans>(document, PLANS_FORMAT, PLANS_FIELDS);
}

}  // namespace

// Summarises rather than dumps: plan_rows prints only its row count, absent patches print as
// "none" and the cursor prints in hex, so a cursor of 4096 shows as 0x1000.
std::ostream& operator<<(std::ostream& out, const TemplateRequest& request) {
  out << "TemplateRequest { tile: " << request.tile << ", plan_addresses: ";
  quarn::detail::write_list(out, request.plan_addresses);
  out << ", plan_rows: " << request.plan_rows.size() << " rows, plan_patches: [";
  for (std::size_t i = 0; i < request.plan_patches.size(); ++i) {
    out << (i == 0 ? "" : ", ");
    if (request.plan_patches[i]) {
      out << *request.plan_patches[i];
    } else {
      out << "none";
    }
  }
  out << "], regions: ";
  quarn::detail::write_list(out, request.regions);
  // The doubled brace is fmt's escape, so the line ends in one literal "}".
  return out << fmt::format(", cursor: 0x{:x}, cyclic: {} }}", request.cursor, request.cyclic);
}

Result<TemplateRequest> read_template_request(const std::filesystem::path& file) {
  return json::read_file(file, parse_request);
}

Result<TemplateRequest> parse_template_request(std::string_view text, std::string_view file_name) {
  return parse_request(json::borrow(text, file_name));
}

Result<void> write_template_request(const std::filesystem::path& file,
                                    const TemplateRequest& model) {
  return json::write_file(file, [&](std::ostream& out) { write_template_request(out, model); });
}

void write_template_request(std::ostream& out, const TemplateRequest& model) {
  json::write_model(out, REQUEST_FORMAT, REQUEST_FIELDS, model);
}

// The plans functions mirror the request functions above with the plans format and table.
Result<StaticTemplatePlans> read_template_plans(const std::filesystem::path& file) {
  return json::read_file(file, parse_plans);
}

Result<StaticTemplatePlans> parse_template_plans(std::string_view text,
                                                 std::string_view file_name) {
  return parse_plans(json::borrow(text, file_name));
}

Result<void> write_template_plans(const std::filesystem::path& file,
                                  const StaticTemplatePlans& model) {
  return json::write_file(file, [&](std::ostream& out) { write_template_plans(out, model); });
}

void write_template_plans(std::ostream& out, const StaticTemplatePlans& model) {
  json::write_model(out, PLANS_FORMAT, PLANS_FIELDS, model);
}

}  // namespace quarn_io
