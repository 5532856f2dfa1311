#pragma once

// The "quarn.lowered-programs" file: the lowered program of each tile, its exchange, compute and
// idle steps in execution order. Rows that several steps share in memory are written once per step.

#include <filesystem>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "quarn/compiler/lowered.hpp"
#include "quarn/io/error.hpp"

namespace quarn_io {

[[nodiscard]] Result<std::vector<quarn_compiler::LoweredTileProgram>> read_lowered_programs(
    const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<std::vector<quarn_compiler::LoweredTileProgram>> parse_lowered_programs(
    std::string_view text, std::string_view file_name);
[[nodiscard]] Result<void> write_lowered_programs(
    const std::filesystem::path& file,
    const std::vector<quarn_compiler::LoweredTileProgram>& model);
void write_lowered_programs(std::ostream& out,
                            const std::vector<quarn_compiler::LoweredTileProgram>& model);

// Checks that `programs`, read from `file`, can be profiled: a profile step holds its phase and
// epoch as unsigned 32-bit numbers, and its position in its tile's steps too. The error points
// at the first phase or epoch too large for that, or at the steps of a program too long.
[[nodiscard]] Result<void> check_profile_numbers(
    std::string_view file, const std::vector<quarn_compiler::LoweredTileProgram>& programs);

}  // namespace quarn_io
