#pragma once

// The "quarn.relocation" file: what transient relocation did, the records of the moved
// allocations and the relocated graph.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "quarn/io/error.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"

namespace quarn_io {

struct Relocation {
  std::uint64_t moved{};  // allocations moved, as the planner reports
  std::vector<quarn_runtime::RelocationRecord> records;  // in allocation order
  quarn_runtime::ExecutableGraph graph;                  // after relocation

  friend bool operator==(const Relocation&, const Relocation&) = default;
};

std::ostream& operator<<(std::ostream& out, const Relocation& relocation);

[[nodiscard]] Result<Relocation> read_relocation(const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<Relocation> parse_relocation(std::string_view text,
                                                  std::string_view file_name);
[[nodiscard]] Result<void> write_relocation(const std::filesystem::path& file,
                                            const Relocation& model);
void write_relocation(std::ostream& out, const Relocation& model);

}  // namespace quarn_io
