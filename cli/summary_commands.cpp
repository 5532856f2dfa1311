// profile-summary and profile-diff: answers from decoded profiles.

#include <fmt/format.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "command.hpp"
#include "files.hpp"
#include "output_files.hpp"
#include "quarn/io/profile_summary_picture.hpp"
#include "quarn/runtime/profile/profile_diff.hpp"
#include "quarn/runtime/profile/profile_summary.hpp"
#include "summary_table.hpp"

namespace quarn_cli {
namespace {

struct SummaryOptions {
  std::filesystem::path report;
  SummaryView view = SummaryView::Region;
  std::size_t top = 10;
  bool json = false;
  std::filesystem::path html;
  std::filesystem::path output = "-";
};

int profile_summary(const SummaryOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const FileArgument inputs[] = {{"report", options.report}};
  const FileArgument written[] = {{"-o", options.output}, {"--html", options.html, true}};
  if (int status = outputs.open(inputs, written); status != EXIT_DONE) return status;
  progress.stage("reading " + options.report.string());
  const auto report = quarn_io::read_columnar_profile_report(options.report);
  if (!report) return file_error(report.error());
  progress.stage("summarising");
  const auto summary = quarn_runtime::summarize_profile(*report);
  if (!summary) {
    return quarn_cli::report(
        EXIT_INPUT, fmt::format("{}: {}", options.report.string(), summary.error().message()));
  }
  outputs.add(options.output, "writing", [&](std::ostream& out) {
    if (options.json) {
      quarn_io::write_profile_summary(out, *summary);
    } else {
      out << profile_summary_table(*summary, options.view, options.top);
    }
  });
  if (!options.html.empty()) {
    outputs.add(options.html, "drawing " + options.html.string(), [&](std::ostream& out) {
      return quarn_io::write_profile_summary_html(
          out, *summary,
          {.title = "profile summary of " + options.report.string(),
           .output_name = options.html.string()});
    });
  }
  const int status = outputs.commit(progress);
  progress.done();
  return status;
}

struct DiffOptions {
  std::filesystem::path before;
  std::filesystem::path after;
  bool json = false;
  double fail_above = 0;
  bool fail_above_given = false;
  std::size_t top = 10;
  std::filesystem::path output = "-";
};

int profile_diff(const DiffOptions& options, const GlobalOptions& global) {
  Progress progress(global);
  OutputFiles outputs;
  const FileArgument inputs[] = {{"before", options.before}, {"after", options.after}};
  const FileArgument written[] = {{"-o", options.output}};
  if (int status = outputs.open(inputs, written); status != EXIT_DONE) return status;
  std::vector<quarn_runtime::ColumnarProfileReport> reports;
  for (const auto* path : {&options.before, &options.after}) {
    progress.stage("reading " + path->string());
    auto report = quarn_io::read_columnar_profile_report(*path);
    if (!report) return file_error(report.error());
    if (auto checked = quarn_runtime::check_profile_report(*report); !checked) {
      return quarn_cli::report(EXIT_INPUT,
                               fmt::format("{}: {}", path->string(), checked.error().message()));
    }
    reports.push_back(std::move(*report));
  }
  progress.stage("comparing");
  const auto diff = quarn_runtime::diff_profiles(reports[0], reports[1]);
  if (!diff) {
    return quarn_cli::report(
        EXIT_INPUT,
        fmt::format("{} and {} are not profiles of the same program: {}", options.before.string(),
                    options.after.string(), diff.error().message()));
  }
  outputs.add(options.output, "writing", [&](std::ostream& out) {
    if (options.json) {
      quarn_io::write_profile_diff(out, *diff);
    } else {
      out << profile_diff_table(*diff, options.top);
    }
  });
  if (int status = outputs.commit(progress); status != EXIT_DONE) return status;
  progress.done();
  if (options.fail_above_given && diff->total_cycles.grew_more_than(options.fail_above)) {
    const auto& total = diff->total_cycles;
    const auto percent = total.percent();
    return quarn_cli::report(
        EXIT_PLANNING_FAILED,
        percent ? fmt::format("the total cycles grew by {:.2f}%, more than the {}% that "
                              "--fail-above allows",
                              *percent, options.fail_above)
                : fmt::format("the total cycles grew from 0 to {}, more than --fail-above allows",
                              grouped(total.after)));
  }
  return EXIT_DONE;
}

}  // namespace

void add_profile_summary(Context context) {
  auto options = std::make_shared<SummaryOptions>();
  auto* command = context.app.add_subcommand(
      "profile-summary",
      "Where a decoded profile's cycles went: per region, kernel, tile, and each phase's critical "
      "tile");
  command->add_option("report", options->report, "quarn.profile-report file")
      ->required()
      ->check(existing_file());
  const std::map<std::string, SummaryView> views{{"region", SummaryView::Region},
                                                 {"kernel", SummaryView::Kernel},
                                                 {"phase", SummaryView::Phase},
                                                 {"tile", SummaryView::Tile}};
  command
      ->add_option("--by", options->view,
                   "The printed table: region, kernel, phase (critical tiles) or tile (default: "
                   "region)")
      ->transform(CLI::CheckedTransformer(views))
      ->option_text("VIEW");
  command->add_option("--top", options->top, "Rows in the printed table")
      ->transform(unsigned_number(0, std::numeric_limits<std::size_t>::max()))
      ->capture_default_str();
  command->add_flag("--json", options->json,
                    "Write every figure as a quarn.profile-summary file instead of the table");
  command->add_option("--html", options->html,
                      "Also draw a self-contained HTML page: a heat map of the tiles and a bar "
                      "chart of the regions (- for stdout)");
  command->add_option("-o,--output", options->output, "Table or JSON file (- or default: stdout)");
  command->callback(
      [context, options] { context.status = profile_summary(*options, context.global); });
}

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
  command
      ->add_option("--fail-above", options->fail_above,
                   "Exit with 1 when the total cycles grew by more than PERCENT")
      ->option_text("PERCENT")
      ->check(CLI::NonNegativeNumber)
      ->each([options](const std::string&) { options->fail_above_given = true; });
  command->add_option("--top", options->top, "Rows in each printed table")
      ->transform(unsigned_number(0, std::numeric_limits<std::size_t>::max()))
      ->capture_default_str();
  command->add_option("-o,--output", options->output, "Table or JSON file (- or default: stdout)");
  command->callback(
      [context, options] { context.status = profile_diff(*options, context.global); });
}

}  // namespace quarn_cli
