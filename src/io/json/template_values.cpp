/*
 * Reads and writes template values and record words as JSON. A template value is an object whose
 * key names the alternative it holds: "constant" or "record" or "shared" with one number, or
 * "record_offset" with an inline object of slot and offset. Both directions go through the same
 * field table. A record word is told apart by its JSON type: a string is a symbol and anything
 * else is read as a number.
 */
#include "io/json/template_values.hpp"

#include "io/json/records.hpp"

namespace quarn_io::json {

using quarn_runtime::static_codegen::StaticTemplateRecordWord;
using quarn_runtime::static_codegen::TemplateValue;

namespace {

constexpr Field<TemplateValue::RecordOffset> RECORD_OFFSET_FIELDS[] = {
    number<&TemplateValue::RecordOffset::slot>("slot", "record slot"),
    number<&TemplateValue::RecordOffset::offset>("offset", "offset"),
};

// Reading and writing share this table, so each alternative is read back from the key it was
// written under.
constexpr Field<TemplateValue> TEMPLATE_VALUE_FIELDS[] = {
    alternative<&TemplateValue::value, &TemplateValue::Constant::value>("constant", "word"),
    alternative<&TemplateValue::value, &TemplateValue::Record::slot>("record", "record slot"),
    alternative<&TemplateValue::value, TemplateValue::RecordOffset, RECORD_OFFSET_FIELDS>(
        "record_offset", Style::Inline),
    alternative<&TemplateValue::value, &TemplateValue::Shared::index>("shared", "shared index"),
};

}  // namespace

TemplateValue template_value(Reader& reader, Value& value) {
  TemplateValue result;
  reader.record(value, TEMPLATE_VALUE_FIELDS, result);
  return result;
}

void write_template_value(Writer& writer, const TemplateValue& value) {
  write_object(writer, TEMPLATE_VALUE_FIELDS, value);
}

StaticTemplateRecordWord record_word(Reader& reader, Value& value) {
  std::string_view symbol;
  // A string is tried first. Any other value goes to `u32`, which reads it as an unsigned 32-bit
  // number under the noun "word".
  if (value.get_string().get(symbol) == simdjson::SUCCESS) {
    reader.check_length(symbol);
    // The symbol is copied into an owned string, so the word does not depend on the parsed
    // document's text.
    return {StaticTemplateRecordWord::Symbol{std::string(symbol)}};
  }
  return {StaticTemplateRecordWord::Value{u32(reader, value, "word")}};
}

void write_record_word(Writer& writer, const StaticTemplateRecordWord& word) {
  // The written form matches what `record_word` reads: a symbol as a JSON string and a value as a
  // bare number.
  if (const auto* symbol = std::get_if<StaticTemplateRecordWord::Symbol>(&word.value)) {
    writer.string(symbol->name);
  } else {
    writer.number(std::get<StaticTemplateRecordWord::Value>(word.value).value);
  }
}

}  // namespace quarn_io::json
