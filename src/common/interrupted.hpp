#pragma once

#include <atomic>

namespace quarn::detail {

// Whether a long operation's optional stop flag is given and set. The flag is only ever set, so a
// relaxed read is enough: the operation stops at some check after the caller sets it.
[[nodiscard]] inline bool interrupted(const std::atomic<bool>* interrupt) noexcept {
  return interrupt != nullptr && interrupt->load(std::memory_order_relaxed);
}

}  // namespace quarn::detail
