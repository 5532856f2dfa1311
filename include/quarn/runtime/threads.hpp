#pragma once

// The thread count that the whole-chip planners use unless told otherwise.

namespace quarn_runtime {

// One per hardware thread of this machine, at least 1.
[[nodiscard]] unsigned hardware_threads() noexcept;

}  // namespace quarn_runtime
