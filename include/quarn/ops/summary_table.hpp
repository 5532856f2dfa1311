#pragma once

// The plain tables `quarn profile-summary` and `quarn profile-diff` print: columns as wide as
// their widest cell, numbers right-aligned with thousands separators, names left-aligned.

#include <cstddef>
#include <string>

#include "quarn/runtime/profile/profile_diff.hpp"
#include "quarn/runtime/profile/profile_summary.hpp"

namespace quarn_ops {

// What a summary table lists.
enum class SummaryView {
  Region,  // semantic regions by cycles
  Kernel,  // kernels by cycles
  Phase,   // phases by the cycles their critical tile keeps the median tile waiting, then the
           // tiles critical most often
  Tile,    // tiles by total cycles
};

// A line on the whole profile, then the `top` first entries of the view under a header.
[[nodiscard]] std::string profile_summary_table(const quarn_runtime::ProfileSummary& summary,
                                                SummaryView view, std::size_t top);

// The totals, then the `top` largest changes of regions and kernels and the first `top` phases
// whose critical tile changed.
[[nodiscard]] std::string profile_diff_table(const quarn_runtime::ProfileDiff& diff,
                                             std::size_t top);

}  // namespace quarn_ops
