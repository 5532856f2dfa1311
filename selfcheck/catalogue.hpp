#pragma once

#include <span>

#include "harness.hpp"

namespace quarn_selfcheck {

// Every self-check, in byte order of the registered names.
[[nodiscard]] std::span<const Check* const> catalogue() noexcept;

}  // namespace quarn_selfcheck
