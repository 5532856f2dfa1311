/*
 * Reads only the "format" string from a JSON document's root object, so a caller can learn which
 * kind of document a file holds. `read_document_format` first tries the file's skeleton from
 * `json::split_file`. It loads and reads the whole file only when there is no skeleton or the
 * skeleton gives no format, so any error is reported from the full text. `format_of` turns a
 * thrown `json::ReadFailure` into an error result.
 */
#include "quarn/io/document_format.hpp"

#include "io/json/file.hpp"

namespace quarn_io {

namespace {

Result<std::string> format_of(const json::Document& document) {
  json::Reader reader(document.file);
  try {
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document doc;
    const auto text = json::without_byte_order_mark(document.text);
    simdjson::ondemand::object root = json::root_object(reader, parser, doc, text);
    simdjson::ondemand::value value;
    // The key is found wherever it stands among the root's members.
    if (auto code = root.find_field_unordered("format").get(value)) {
      // A missing key gets its own pointer and wording; any other lookup error is passed on by its
      // code.
      if (code == simdjson::NO_SUCH_FIELD) reader.fail_at("/format", "missing key \"format\"");
      reader.fail(code);
    }
    std::string_view name;
    if (value.get_string().get(name) != simdjson::SUCCESS) {
      reader.fail_at("/format", "expected a format name (a string)");
    }
    return std::string(name);
  } catch (const json::ReadFailure& failure) {
    return std::unexpected(failure.error);
  }
}

}  // namespace

Result<std::string> read_document_format(const std::filesystem::path& file) {
  // A large file's format is found in its skeleton, without holding its text; a fault is
  // reported as the whole text gives it.
  if (auto skeleton = json::split_file(file)) {
    auto format = format_of(
        json::Document{.text = std::move(skeleton->text), .file = file.string(), .split = nullptr});
    // An error from the skeleton is dropped here, and the full load below reads the file again.
    if (format) return format;
  }
  auto document = json::load(file);
  if (!document) return std::unexpected(document.error());
  return format_of(*document);
}

}  // namespace quarn_io
