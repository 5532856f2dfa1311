#pragma once

// The members of an executable graph, shared by the graph file (where they sit beside "format"
// and "version") and the relocation file (where they form its "graph" object).

#include <string_view>

#include "io/json/reader.hpp"
#include "io/json/writer.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_io::json {

inline constexpr Keys GRAPH_KEYS{
    std::string_view("schedule"),    std::string_view("initial_buffers"),
    std::string_view("outputs"),     std::string_view("host_weights"),
    std::string_view("host_inputs"), std::string_view("host_outputs")};

// Reads the member `GRAPH_KEYS.names[key]` into `graph`.
void read_graph_member(Reader& reader, std::size_t key, Value& value,
                       quarn_runtime::ExecutableGraph& graph);

// Fails on a tile outside the schedule or a tensor with neither a layout nor an allocation,
// naming the offending value under `prefix` ("" for a graph at the document root).
void check_graph(const Reader& reader, const quarn_runtime::ExecutableGraph& graph,
                 std::string_view prefix);

// Writes the graph's members into the object the writer has open.
void write_graph_members(Writer& writer, const quarn_runtime::ExecutableGraph& graph);

}  // namespace quarn_io::json
