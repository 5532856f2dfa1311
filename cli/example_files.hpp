#pragma once

// The files `quarn example` writes, by name, each with the writer of its content; the Python
// module writes the same files.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "quarn/workloads/example.hpp"

namespace quarn_cli {

// The example is built whole before it is written, at about 6 MB of memory and 4 MB of files per
// layer on the full chip: 100 layers stay within a gigabyte.
inline constexpr std::uint64_t EXAMPLE_MAX_LAYERS = 100;

struct ExampleFile {
  std::string name;
  // Writes the file's bytes; refers to the example, which must outlive it.
  std::function<void(std::ostream&)> write;
};

// In the order the command lists them.
[[nodiscard]] std::vector<ExampleFile> example_files(const quarn_workloads::Example& example);

}  // namespace quarn_cli
