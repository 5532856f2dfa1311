/*
 * Reads and writes an ExecutableGraph as a "quarn.executable-graph" JSON document through the
 * shared `GRAPH_FIELDS` table. Reading adds a second pass: once all fields are parsed,
 * `check_graph` runs on the whole graph with the same reader, so a rule spanning several fields
 * fails like any parse error. Writing performs no such check.
 */
#include "quarn/io/executable_graph_file.hpp"

#include "io/json/file.hpp"
#include "io/json/graph.hpp"

namespace quarn_io {

namespace {

constexpr std::string_view FORMAT = "quarn.executable-graph";

Result<quarn_runtime::ExecutableGraph> parse(const json::Document& document) {
  return json::parse_model<quarn_runtime::ExecutableGraph>(
      document, FORMAT, json::GRAPH_FIELDS,
      [](json::Reader& reader, const quarn_runtime::ExecutableGraph& graph) {
        // Runs only after every field is read, because its rules relate parts of the finished
        // graph.
        json::check_graph(reader, graph, "");
      });
}

}  // namespace

Result<quarn_runtime::ExecutableGraph> read_executable_graph(const std::filesystem::path& file) {
  // `read_file` loads the file and applies `parse`, including the graph check.
  return json::read_file(file, parse);
}

Result<quarn_runtime::ExecutableGraph> parse_executable_graph(std::string_view text,
                                                              std::string_view file_name) {
  // In-memory text gets the same parse and graph check as a file.
  return parse(json::borrow(text, file_name));
}

Result<void> write_executable_graph(const std::filesystem::path& file,
                                    const quarn_runtime::ExecutableGraph& graph) {
  // Delegates to the stream writer, so a file and a stream receive the same text.
  return json::write_file(file, [&](std::ostream& out) { write_executable_graph(out, graph); });
}

void write_executable_graph(std::ostream& out, const quarn_runtime::ExecutableGraph& graph) {
  // Writes the table's fields under the format name, with no graph check.
  json::write_model(out, FORMAT, json::GRAPH_FIELDS, graph);
}

}  // namespace quarn_io
