/*
 * Wraps the runtime's profile summary and diff into results whose errors name the report files. It
 * also decides whether a diff's growth in total cycles exceeds a limit. Each report is checked
 * whole before the diff, so a fault in one report is not blamed on the two reports disagreeing.
 */
#include "quarn/ops/summary.hpp"

#include <fmt/format.h>

#include <utility>

#include "quarn/io/number_text.hpp"
#include "quarn/ops/options.hpp"

namespace quarn_ops {

Result<quarn_runtime::ProfileSummary> profile_summary(
    const quarn_runtime::ColumnarProfileReport& report, const SummaryOptions& options) {
  // A summary failure counts as a fault of the report file.
  auto summary = quarn_runtime::summarize_profile(report, worker_threads(options.threads));
  if (!summary) {
    return std::unexpected(
        Error::at(ErrorKind::Input, options.report_name, {}, summary.error().message()));
  }
  return std::move(*summary);
}

Result<quarn_runtime::ProfileDiff> profile_diff(const quarn_runtime::ColumnarProfileReport& before,
                                                const quarn_runtime::ColumnarProfileReport& after,
                                                const DiffOptions& options) {
  const unsigned threads = worker_threads(options.threads);
  // The before report is checked first, so when both are faulty, the error names the before file.
  for (const auto& [report, name] :
       {std::pair(&before, &options.before_name), std::pair(&after, &options.after_name)}) {
    if (auto whole = quarn_runtime::check_profile_report(*report, threads); !whole) {
      return std::unexpected(Error::at(ErrorKind::Input, *name, {}, whole.error().message()));
    }
  }
  auto diff = quarn_runtime::diff_profiles(before, after, threads);
  if (!diff) {
    const std::string reason =
        fmt::format("are not profiles of the same program: {}", diff.error().message());
    // The short reason is tied to the before file. The last text names both files, as in "a.json
    // and b.json are not profiles of the same program: ...".
    return std::unexpected(
        Error(ErrorKind::Input, options.before_name, {}, reason,
              fmt::format("{} and {} {}", options.before_name, options.after_name, reason)));
  }
  return std::move(*diff);
}

std::optional<Error> fail_above(const quarn_runtime::ProfileDiff& diff,
                                const quarn_runtime::Percent& limit, std::string_view option) {
  const auto& total = diff.total_cycles;
  // Growth within the limit, or no growth at all, gives no error.
  if (!total.grew_more_than(limit)) return std::nullopt;
  // A percentage of zero before cannot be computed, so this case reports the new count instead.
  if (total.before == 0) {
    return Error::at(ErrorKind::Refused, {}, {},
                     fmt::format("the total cycles grew from 0 to {}, more than {} allows",
                                 quarn_io::grouped(total.after), option));
  }
  return Error::at(
      ErrorKind::Refused, {}, {},
      fmt::format("the total cycles grew by {}%, more than the {}% that {} allows",
                  quarn_runtime::rounded_percent(total.after - total.before, total.before, 2),
                  quarn_runtime::percent_text(limit), option));
}

}  // namespace quarn_ops
