#include "io/json/template_values.hpp"

#include "io/json/records.hpp"

namespace quarn_io::json {

using quarn_runtime::static_codegen::StaticTemplateRecordWord;
using quarn_runtime::static_codegen::TemplateValue;

TemplateValue template_value(Reader& reader, Value& value) {
  static constexpr Keys kinds{std::string_view("constant"), std::string_view("record"),
                              std::string_view("record_offset"), std::string_view("shared")};
  static constexpr Keys offset_keys{std::string_view("slot"), std::string_view("offset")};
  TemplateValue result;
  reader.variant(value, kinds, [&](std::size_t kind, Value& body) {
    if (kind == 0) {
      result.value = TemplateValue::Constant{u32(reader, body, "word")};
    } else if (kind == 1) {
      result.value =
          TemplateValue::Record{reader.unsigned_number<std::uint16_t>(body, "record slot")};
    } else if (kind == 2) {
      TemplateValue::RecordOffset offset{};
      reader.object(body, offset_keys, [&](std::size_t key, Value& field) {
        if (key == 0) offset.slot = reader.unsigned_number<std::uint16_t>(field, "record slot");
        if (key == 1) offset.offset = reader.signed_number<std::int32_t>(field, "offset");
      });
      result.value = offset;
    } else {
      result.value =
          TemplateValue::Shared{reader.unsigned_number<std::uint16_t>(body, "shared index")};
    }
  });
  return result;
}

void write_template_value(Writer& writer, const TemplateValue& value) {
  writer.begin_object();
  if (const auto* constant = std::get_if<TemplateValue::Constant>(&value.value)) {
    writer.key("constant").number(constant->value);
  } else if (const auto* record = std::get_if<TemplateValue::Record>(&value.value)) {
    writer.key("record").number(record->slot);
  } else if (const auto* offset = std::get_if<TemplateValue::RecordOffset>(&value.value)) {
    writer.key("record_offset");
    writer.begin_object();
    writer.key("slot").number(offset->slot);
    writer.key("offset").signed_number(offset->offset);
    writer.end_object();
  } else {
    writer.key("shared").number(std::get<TemplateValue::Shared>(value.value).index);
  }
  writer.end_object();
}

StaticTemplateRecordWord record_word(Reader& reader, Value& value) {
  std::string_view symbol;
  if (value.get_string().get(symbol) == simdjson::SUCCESS) {
    return {StaticTemplateRecordWord::Symbol{std::string(symbol)}};
  }
  return {StaticTemplateRecordWord::Value{u32(reader, value, "word")}};
}

void write_record_word(Writer& writer, const StaticTemplateRecordWord& word) {
  if (const auto* symbol = std::get_if<StaticTemplateRecordWord::Symbol>(&word.value)) {
    writer.string(symbol->name);
  } else {
    writer.number(std::get<StaticTemplateRecordWord::Value>(word.value).value);
  }
}

}  // namespace quarn_io::json
