#pragma once

// The members of an executable graph, shared by the graph file (where they sit beside "format"
// and "version") and the relocation file (where they form its "graph" object).

#include <span>
#include <string_view>

#include "io/json/fields.hpp"
#include "io/json/reader.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_io::json {

// The fields of a graph's object.
extern const std::span<const Field<quarn_runtime::ExecutableGraph>> GRAPH_FIELDS;

// Fails on a tile outside the schedule or a tensor with neither a layout nor an allocation,
// naming the offending value under `prefix` ("" for a graph at the document root).
void check_graph(const Reader& reader, const quarn_runtime::ExecutableGraph& graph,
                 std::string_view prefix);

}  // namespace quarn_io::json
