#pragma once

// The file ends of the public readers and writers.

#include <filesystem>
#include <fstream>
#include <ostream>

#include "io/json/reader.hpp"
#include "io/json/writer.hpp"
#include "quarn/io/error.hpp"

namespace quarn_io::json {

// Loads `path` and parses it with `parse(document)`.
template <class Parse>
auto read_file(const std::filesystem::path& path, Parse&& parse)
    -> decltype(parse(std::declval<const Document&>())) {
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

// Parses a document of `format` into a default-constructed `Model`: `member(reader, i, value,
// model)` reads the member `keys.names[i]`, then `finish(reader, model)` checks what needs the
// whole document.
template <class Model, std::size_t N, class Member, class Finish>
Result<Model> parse_model(const Document& document, std::string_view format, const Keys<N>& keys,
                          Member&& member, Finish&& finish) {
  Model model{};
  auto done = read_document(
      document, format, keys,
      [&](Reader& reader, std::size_t key, Value& value) { member(reader, key, value, model); },
      [&](Reader& reader) { finish(reader, model); });
  if (!done) return std::unexpected(done.error());
  return model;
}

template <class Model, std::size_t N, class Member>
Result<Model> parse_model(const Document& document, std::string_view format, const Keys<N>& keys,
                          Member&& member) {
  return parse_model<Model>(document, format, keys, member, [](Reader&, const Model&) {});
}

// Writes one document: "format", "version", then the members `members(writer)` writes.
template <class Members>
void write_model(std::ostream& out, std::string_view format, Members&& members) {
  Writer writer(out);
  writer.begin_object(Style::Block);
  writer.key("format").string(format);
  writer.key("version").number(1);
  members(writer);
  writer.end_object();
}

}  // namespace quarn_io::json
