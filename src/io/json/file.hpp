#pragma once

// The file ends of the public readers and writers.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>

#include "io/json/fields.hpp"
#include "io/json/reader.hpp"
#include "io/json/writer.hpp"
#include "quarn/io/error.hpp"

namespace quarn_io::json {

// Loads `path` and parses it with `parse(document)`. A large file is first read split (split.hpp);
// when that fails for any reason, it is read again whole, which reports the fault.
template <class Parse>
auto read_file(const std::filesystem::path& path, Parse&& parse)
    -> decltype(parse(std::declval<const Document&>())) {
  if (auto skeleton = split_file(path)) {
    const Document split{.text = std::move(skeleton->text),
                         .file = path.string(),
                         .split = std::make_shared<SplitDocument>(std::move(skeleton->split))};
    auto model = parse(split);
    if (model) return model;
    ++split_rereads();
  }
  auto document = load(path);
  if (!document) return std::unexpected(document.error());
  return parse(*document);
}

// Writes `path` with `write(stream)`, failing with "{file}: cannot write file".
template <class Write>
Result<void> write_file(const std::filesystem::path& path, Write&& write) {
  std::ofstream out(path, std::ios::binary);
  if (out) write(out);
  out.close();
  if (!out) return std::unexpected(Error(path.string(), "", "cannot write file"));
  return {};
}

// The text after a UTF-8 byte order mark, which some editors write and the document ignores.
inline simdjson::padded_string_view without_byte_order_mark(const simdjson::padded_string& text) {
  constexpr std::string_view MARK = "\xef\xbb\xbf";
  const std::string_view all(text.data(), text.size());
  const std::size_t skip = all.starts_with(MARK) ? MARK.size() : 0;
  return simdjson::padded_string_view(text.data() + skip, text.size() - skip,
                                      text.size() + simdjson::SIMDJSON_PADDING - skip);
}

// The root object of `text`, parsed by `parser` into `doc`, which `reader` then reports against;
// fails through `reader` for a document that is malformed or no object.
inline simdjson::ondemand::object root_object(Reader& reader, simdjson::ondemand::parser& parser,
                                              simdjson::ondemand::document& doc,
                                              simdjson::padded_string_view text) {
  reader.attach(text);
  if (auto code = parser.iterate(text).get(doc)) reader.fail_document(code);
  reader.attach(text, &doc);
  simdjson::ondemand::object root;
  if (auto code = doc.get_object().get(root)) {
    if (code == simdjson::INCORRECT_TYPE) reader.fail("expected an object at the document root");
    reader.fail_document(code);
  }
  return root;
}

// Parses `document` as one JSON object with "format" `format`, "version" 1 and the fields of
// `Model` in `fields`, then checks what needs the whole document with `finish(reader, model)`.
template <class Model, class Fields, class Finish>
Result<Model> parse_model(const Document& document, std::string_view format, const Fields& fields,
                          Finish&& finish) {
  Model model{};
  Reader reader(document.file);
  std::optional<SplitReading> split;
  try {
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document doc;
    const auto text = without_byte_order_mark(document.text);
    simdjson::ondemand::object root = root_object(reader, parser, doc, text);
    if (document.split != nullptr) {
      reader.read_split(&split.emplace(*document.split, document.text.data()));
    }
    reader.members(root, fields, model, format);
    if (split && !split->all_taken()) reader.fail("an array of the split document was not read");
    // Anything after the root object is malformed; the parser reports it as a location in bounds.
    const char* location = nullptr;
    if (doc.current_location().get(location) == simdjson::SUCCESS) {
      reader.fail_at_offset(static_cast<std::size_t>(location - text.data()),
                            "trailing content after the document");
    }
    finish(reader, model);
  } catch (const ReadFailure& failure) {
    return std::unexpected(failure.error);
  }
  return model;
}

template <class Model, class Fields>
Result<Model> parse_model(const Document& document, std::string_view format, const Fields& fields) {
  return parse_model<Model>(document, format, fields, [](Reader&, const Model&) {});
}

// Writes one document: "format", "version", then the fields of `model` in `fields`.
template <class Model, class Fields>
void write_model(std::ostream& out, std::string_view format, const Fields& fields,
                 const Model& model) {
  Writer writer(out);
  writer.begin_object(Style::Block);
  writer.key("format").string(format);
  writer.key("version").number(1);
  write_fields(writer, fields, model);
  writer.end_object();
}

}  // namespace quarn_io::json
