#pragma once

// The "quarn.executable-graph" file: a schedule with its phases, commands, transfers and
// allocations, the initial buffers and the host bindings. Readers are strict (docs/file-formats.md
// lists every field); every failure names the file and the JSON pointer of the offending value.

#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "quarn/io/error.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_io {

[[nodiscard]] Result<quarn_runtime::ExecutableGraph> read_executable_graph(
    const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<quarn_runtime::ExecutableGraph> parse_executable_graph(
    std::string_view text, std::string_view file_name);
[[nodiscard]] Result<void> write_executable_graph(const std::filesystem::path& file,
                                                  const quarn_runtime::ExecutableGraph& graph);
void write_executable_graph(std::ostream& out, const quarn_runtime::ExecutableGraph& graph);

}  // namespace quarn_io
