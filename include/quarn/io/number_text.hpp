#pragma once

// Numbers as the command's summaries and the pictures print them for people.

#include <cstdint>
#include <string>

namespace quarn_io {

// The decimal digits of `value` in groups of three, "1,472" and "122,880".
[[nodiscard]] std::string grouped(std::uint64_t value);

}  // namespace quarn_io
