// profile-summary and profile-diff: answers from decoded profiles.

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "command.hpp"
#include "files.hpp"
#include "quarn/io/profile_summary_picture.hpp"
#include "quarn/ops/output_files.hpp"
#include "quarn/ops/summary.hpp"
#include "quarn/ops/summary_table.hpp"

namespace quarn_cli {
namespace {

using quarn_ops::FileArgument;
using quarn_ops::OutputFiles;
using quarn_ops::SummaryView;
namespace option = quarn_ops::option;

// Filled by CLI11 for profile-summary. view and top only shape the table, json picks the JSON file
// instead, and an empty html path means no page.
struct SummaryOptions {
  std::filesystem::path report;
  SummaryView view = SummaryView::Region;
  std::uint64_t top = 10;
  bool json = false;
  std::filesystem::path html;
  std::filesystem::path output = "-";
};

// Reads one profile report, summarises it and writes the summary as a table or as JSON, plus the
// HTML page when asked.
int profile_summary(const SummaryOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const FileArgument inputs[] = {{"report", options.report}};
  const FileArgument written[] = {{"-o", options.output}, {"--html", options.html, true}};
  if (auto opened = outputs.open(inputs, written); !opened) return fail(opened.error());
  progress.stage("reading " + options.report.string());
  const auto report = quarn_ops::input(quarn_io::read_columnar_profile_report(options.report));
  // A read failure returns before any writer is added, so no output is written.
  if (!report) return fail(report.error());
  progress.stage("summarising");
  const auto summary = quarn_ops::profile_summary(
      *report, {.threads = global.threads, .report_name = options.report.string()});
  if (!summary) return fail(summary.error());
  // One writer serves both forms: with --json the quarn.profile-summary file, otherwise the table
  // for view and top. So view and top have no effect on the JSON.
  outputs.add(options.output, "writing", [&](std::ostream& out) {
    if (options.json) {
      quarn_io::write_profile_summary(out, *summary);
    } else {
      out << quarn_ops::profile_summary_table(*summary, options.view,
                                              static_cast<std::size_t>(options.top));
    }
  });
  if (!options.html.empty()) {
    // The page is a second output, committed together with -o in the one commit call; it captures
    // summary by reference.
    outputs.add(options.html, "drawing " + options.html.string(), [&](std::ostream& out) {
      return quarn_io::write_profile_summary_html(
          out, *summary,
          {.title = "profile summary of " + options.report.string(),
           .output_name = options.html.string()});
    });
  }
  if (auto committed = outputs.commit(progress); !committed) return fail(committed.error());
  progress.done();
  // Unlike the planning commands, nothing else is printed after commit.
  return EXIT_DONE;
}

// Filled by CLI11 for profile-diff; fail_above stays text until profile_diff parses it into a
// Percent.
struct DiffOptions {
  std::filesystem::path before;
  std::filesystem::path after;
  bool json = false;
  std::optional<std::string> fail_above;
  std::uint64_t top = 10;
  std::filesystem::path output = "-";
};

// Parses the threshold, reads both reports, compares them, writes the comparison and only then
// applies --fail-above.
int profile_diff(const DiffOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const FileArgument inputs[] = {{"before", options.before}, {"after", options.after}};
  const FileArgument written[] = {{"-o", options.output}};
  if (auto opened = outputs.open(inputs, written); !opened) return fail(opened.error());
  // Checked by the option already; parsed here into the exact threshold.
  std::optional<quarn_runtime::Percent> fail_above;
  // Parsed before either report is read, so a bad threshold stops the command before any reading.
  if (options.fail_above) {
    auto limit = quarn_ops::parse_percent(option::FAIL_ABOVE, *options.fail_above);
    if (!limit) return fail(limit.error());
    fail_above = *limit;
  }
  std::vector<quarn_runtime::ColumnarProfileReport> reports;
  // Read in order, so reports[0] is before and reports[1] is after; a failed read stops before
  // comparing.
  for (const auto* path : {&options.before, &options.after}) {
    progress.stage("reading " + path->string());
    auto report = quarn_ops::input(quarn_io::read_columnar_profile_report(*path));
    if (!report) return fail(report.error());
    reports.push_back(std::move(*report));
  }
  progress.stage("comparing");
  // Both reports are held in memory at once for the comparison.
  const auto diff = quarn_ops::profile_diff(reports[0], reports[1],
                                            {.threads = global.threads,
                                             .before_name = options.before.string(),
                                             .after_name = options.after.string()});
  if (!diff) return fail(diff.error());
  // As with profile-summary, --json picks the quarn.profile-diff file, and top only shapes the
  // table.
  outputs.add(options.output, "writing", [&](std::ostream& out) {
    if (options.json) {
      quarn_io::write_profile_diff(out, *diff);
    } else {
      out << quarn_ops::profile_diff_table(*diff, static_cast<std::size_t>(options.top));
    }
  });
  if (auto committed = outputs.commit(progress); !committed) return fail(committed.error());
  progress.done();
  // The comparison is written either way: it says what grew.
  if (fail_above) {
    // fail_above returns a message when the diff trips the threshold and nothing otherwise. The
    // command then fails even though its output is already committed.
    if (auto tripped = quarn_ops::fail_above(*diff, *fail_above, "--fail-above")) {
      return fail(*tripped);
    }
  }
  return EXIT_DONE;
}

}  // namespace

// Registers profile-summary, with VIEW as the placeholder help shows for the view option.
void add_profile_summary(Context context) {
  auto options = std::make_shared<SummaryOptions>();
  auto* command = context.app.add_subcommand(
      "profile-summary",
      "Where a decoded profile's cycles went: per region, kernel, tile, and each phase's critical "
      "tile");
  command->add_option("report", options->report, "quarn.profile-report file")
      ->required()
      ->check(existing_file());
  add_option(*command, option::SUMMARY_VIEW, options->view)->option_text("VIEW");
  add_option(*command, option::TOP, options->top);
  command->add_flag("--json", options->json,
                    "Write every figure as a quarn.profile-summary file instead of the table");
  command->add_option("--html", options->html,
                      "Also draw a self-contained HTML page: a heat map of the tiles and a bar "
                      "chart of the regions (- for stdout)");
  command->add_option("-o,--output", options->output, "Table or JSON file (- or default: stdout)");
  command->callback(
      [context, options] { context.status = profile_summary(*options, context.global); });
}

// Registers profile-diff. --fail-above is optional and shows PERCENT as its placeholder.
void add_profile_diff(Context context) {
  auto options = std::make_shared<DiffOptions>();
  auto* command = context.app.add_subcommand(
      "profile-diff",
      "Compare two profiles of the same program: cycles per region and kernel, critical tiles");
  command->add_option("before", options->before, "quarn.profile-report file")
      ->required()
      ->check(existing_file());
  command->add_option("after", options->after, "quarn.profile-report file of the same program")
      ->required()
      ->check(existing_file());
  command->add_flag("--json", options->json,
                    "Write the comparison as a quarn.profile-diff file instead of the table");
  add_option(*command, option::FAIL_ABOVE, options->fail_above)->option_text("PERCENT");
  add_option(*command, option::TOP, options->top);
  command->add_option("-o,--output", options->output, "Table or JSON file (- or default: stdout)");
  command->callback(
      [context, options] { context.status = profile_diff(*options, context.global); });
}

}  // namespace quarn_cli
