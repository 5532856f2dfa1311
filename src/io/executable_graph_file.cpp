#include "quarn/io/executable_graph_file.hpp"

#include "io/json/file.hpp"
#include "io/json/graph.hpp"

namespace quarn_io {

namespace {

constexpr std::string_view FORMAT = "quarn.executable-graph";

Result<quarn_runtime::ExecutableGraph> parse(const json::Document& document) {
  quarn_runtime::ExecutableGraph graph;
  auto done = json::read_document(
      document, FORMAT, json::GRAPH_KEYS,
      [&](json::Reader& reader, std::size_t key, json::Value& value) {
        json::read_graph_member(reader, key, value, graph);
      },
      [&](json::Reader& reader) { json::check_graph(reader, graph, ""); });
  if (!done) return std::unexpected(done.error());
  return graph;
}

}  // namespace

Result<quarn_runtime::ExecutableGraph> read_executable_graph(const std::filesystem::path& file) {
  return json::read_file(file, parse);
}

Result<quarn_runtime::ExecutableGraph> parse_executable_graph(std::string_view text,
                                                              std::string_view file_name) {
  return parse(json::borrow(text, file_name));
}

Result<void> write_executable_graph(const std::filesystem::path& file,
                                    const quarn_runtime::ExecutableGraph& graph) {
  return json::write_file(file, [&](std::ostream& out) { write_executable_graph(out, graph); });
}

void write_executable_graph(std::ostream& out, const quarn_runtime::ExecutableGraph& graph) {
  json::Writer writer(out);
  writer.begin_object(json::Style::Block);
  writer.key("format").string(FORMAT);
  writer.key("version").number(1);
  json::write_graph_members(writer, graph);
  writer.end_object();
}

}  // namespace quarn_io
