#pragma once

// Template values and record words, shared by the template-plan file.

#include "io/json/fields.hpp"
#include "io/json/reader.hpp"
#include "io/json/writer.hpp"
#include "quarn/runtime/static_codegen/template_plan.hpp"

namespace quarn_io::json {

quarn_runtime::static_codegen::TemplateValue template_value(Reader& reader, Value& value);
void write_template_value(Writer& writer,
                          const quarn_runtime::static_codegen::TemplateValue& value);

// A record word is a number (a value) or a string (a symbol).
quarn_runtime::static_codegen::StaticTemplateRecordWord record_word(Reader& reader, Value& value);
void write_record_word(Writer& writer,
                       const quarn_runtime::static_codegen::StaticTemplateRecordWord& word);

}  // namespace quarn_io::json
