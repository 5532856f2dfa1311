#pragma once

// profile-summary and profile-diff: answers from decoded profiles, as the command and the Python
// module run them.

#include <optional>
#include <string>
#include <string_view>

#include "quarn/ops/error.hpp"
#include "quarn/runtime/profile/percent.hpp"
#include "quarn/runtime/profile/profile_diff.hpp"
#include "quarn/runtime/profile/profile_summary.hpp"

namespace quarn_ops {

struct SummaryOptions {
  std::uint64_t threads = 0;  // 0: every hardware thread
  std::string report_name = "report";
};

// The summary of a whole report; a report that is not whole is an input error "{report}: {what}".
[[nodiscard]] Result<quarn_runtime::ProfileSummary> profile_summary(
    const quarn_runtime::ColumnarProfileReport& report, const SummaryOptions& options);

struct DiffOptions {
  std::uint64_t threads = 0;  // 0: every hardware thread
  std::string before_name = "before";
  std::string after_name = "after";
};

// The comparison of two whole reports of the same program. Input errors: "{report}: {what}" for a
// report that is not whole (before first), "{before} and {after} are not profiles of the same
// program: {what}".
[[nodiscard]] Result<quarn_runtime::ProfileDiff> profile_diff(
    const quarn_runtime::ColumnarProfileReport& before,
    const quarn_runtime::ColumnarProfileReport& after, const DiffOptions& options);

// The refusal of a diff whose total cycles grew by more than `limit` percent: "the total cycles
// grew by {p}%, more than the {limit}% that {option} allows", or from 0 cycles "the total cycles
// grew from 0 to {n}, more than {option} allows". None when they did not.
[[nodiscard]] std::optional<Error> fail_above(const quarn_runtime::ProfileDiff& diff,
                                              const quarn_runtime::Percent& limit,
                                              std::string_view option);

}  // namespace quarn_ops
