#pragma once

#include "quarn/compiler/lowered.hpp"
#include "quarn/exchange.hpp"

namespace quarn_runtime::static_codegen::detail {

// An exchange is idle exactly when its row starts with the `sans` word of operand 0; an empty row
// is active.
[[nodiscard]] inline bool exchange_is_active(
    const quarn_compiler::LoweredTileStep::Exchange& step) {
  const auto& words = quarn_compiler::row_words(step);
  return words.empty() || words.front() != quarn_exchange::sans(0);
}

}  // namespace quarn_runtime::static_codegen::detail
