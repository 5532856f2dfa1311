#pragma once

// The "quarn.reservations" file: per logical tile, in tile order, the two element-aligned ranges
// its executables will occupy, which transient relocation clears.

#include <filesystem>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "quarn/io/error.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"

namespace quarn_io {

[[nodiscard]] Result<std::vector<quarn_runtime::ExecutableReservation>> read_reservations(
    const std::filesystem::path& file);
// `file_name` only names the text in messages.
[[nodiscard]] Result<std::vector<quarn_runtime::ExecutableReservation>> parse_reservations(
    std::string_view text, std::string_view file_name);
[[nodiscard]] Result<void> write_reservations(
    const std::filesystem::path& file,
    const std::vector<quarn_runtime::ExecutableReservation>& model);
void write_reservations(std::ostream& out,
                        const std::vector<quarn_runtime::ExecutableReservation>& model);

}  // namespace quarn_io
