#pragma once

// example: the full-chip example on which every other operation runs, as files.

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "quarn/ops/error.hpp"
#include "quarn/ops/progress.hpp"
#include "quarn/workloads/example.hpp"

namespace quarn_ops {

struct ExampleFile {
  std::string name;
  // Writes the file's bytes; refers to the example, which must outlive it.
  std::function<void(std::ostream&)> write;
};

// The files of the example by name, each with the writer of its content, in the order the
// command lists them.
[[nodiscard]] std::vector<ExampleFile> example_files(const quarn_workloads::Example& example);

// Builds the example and writes its files into `directory` (created when missing), all of them
// or, on any failure, none: every previous file is left as it was. Returns the files' names.
[[nodiscard]] Result<std::vector<std::string>> write_example(
    const std::filesystem::path& directory, const quarn_workloads::ExampleOptions& options,
    Progress& progress);

}  // namespace quarn_ops
