#pragma once

// A count of the changes made to record models from Python: every field assignment, on any
// record, adds one. A model checked while the count stood at n is unchanged while it still does.
// Read and changed with the GIL held.

#include <cstdint>

namespace quarn_python {

inline std::uint64_t record_changes = 0;

}  // namespace quarn_python
