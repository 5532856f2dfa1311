#pragma once

// The "format" member of a quarn JSON file, for a caller that picks the reader by it. The file is
// read as every reader reads one (a device or a pipe that yields no document is refused as
// theirs is), and its nesting is bounded by the same parser.

#include <filesystem>
#include <string>

#include "quarn/io/error.hpp"

namespace quarn_io {

// Fails with the reader's message for a file that is no JSON object, has no "format" member, or
// whose "format" is not a string: "{file}: /format: missing key \"format\"".
[[nodiscard]] Result<std::string> read_document_format(const std::filesystem::path& file);

}  // namespace quarn_io
