#pragma once

// The file ends of the public readers and writers.

#include <filesystem>
#include <fstream>
#include <ostream>

#include "io/json/reader.hpp"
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

}  // namespace quarn_io::json
