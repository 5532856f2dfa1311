// Every file format against its example under docs/examples/ and against generated models:
// the example reads as the fixture it was written from, rewriting it gives the same bytes, and a
// written model reads back equal.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarn/exchange.hpp"
#include "quarn/io/exchange_compute_runs_file.hpp"
#include "quarn/io/executable_graph_file.hpp"
#include "quarn/io/lowered_programs_file.hpp"
#include "quarn/io/memory_profile_file.hpp"
#include "quarn/io/placement_file.hpp"
#include "quarn/io/profile_diff_file.hpp"
#include "quarn/io/profile_layout_file.hpp"
#include "quarn/io/profile_report_file.hpp"
#include "quarn/io/profile_steps_file.hpp"
#include "quarn/io/profile_summary_file.hpp"
#include "quarn/io/relocation_file.hpp"
#include "quarn/io/reservations_file.hpp"
#include "quarn/io/semantic_regions_file.hpp"
#include "quarn/io/template_plans_file.hpp"
#include "quarn/runtime/profile/profile_steps.hpp"
#include "quarn/runtime/profile/semantic_regions.hpp"
#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "quarn/runtime/static_codegen/template_planning.hpp"
#include "quarn_testing/generated_profiles.hpp"
#include "quarn_testing/memory_workload.hpp"
#include "quarn_testing/profile_reports.hpp"
#include "quarn_testing/static_codegen_workload.hpp"
#include "tests/io/fixtures.hpp"

namespace {

using namespace quarn_io_test;

// Returns what `write` puts into a string stream for `model`. `Write` is a deduced template
// parameter, so an overloaded writer must first be converted to one function pointer, as
// StreamWriter and PathReader do below.
template <class Model, class Write>
std::string written(Write write, const Model& model) {
  std::ostringstream out;
  write(out, model);
  return out.str();
}

// `read` and `parse` are the format's readers, `write` its stream writer.
template <class Model, class Read, class Parse, class Write>
void check_example(std::string_view name, const Model& fixture, Read read, Parse parse,
                   Write write) {
  // Every failure is tagged with the example's name. The ASSERTs in this helper return only from
  // it, so one failing example does not stop the calling test from checking the rest.
  SCOPED_TRACE(name);
  const auto path = example_path(name);
  const auto model = read(path);
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(*model, fixture);
  // The writer must reproduce the file on disk exactly, layout and number forms included, not
  // merely an equivalent JSON value.
  EXPECT_EQ(written(write, *model), slurp(path));
  // Writing the fixture itself and parsing that text checks the in-memory parser and the writer
  // apart from the file on disk; `name` is the file name that any error message starts with.
  const auto again = parse(written(write, fixture), name);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, fixture);
}

// Write, parse, then write again. The model must come back equal and the second text must equal
// the first, so the written text is a fixed point of parsing and writing.
template <class Model, class Parse, class Write>
void check_generated(const Model& model, Parse parse, Write write) {
  const auto text = written(write, model);
  const auto read = parse(text, "generated.json");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, model);
  EXPECT_EQ(written(write, *read), text);
}

// Overloaded writers need a fixed signature to be passed on.
template <class Model>
using StreamWriter = void (*)(std::ostream&, const Model&);
// Selects the overload of a reader that takes a filesystem path.
template <class Model>
using PathReader = quarn_io::Result<Model> (*)(const std::filesystem::path&);

// Each call pairs one example under docs/examples/ with the fixture built in code and with the
// format's path reader, text parser and stream writer. The graph and lowered-programs formats are
// each checked on two examples.
TEST(FileRoundTrip, EveryExampleReadsAsItsFixtureAndRewritesByteForByte) {
  using namespace quarn_io;
  using quarn_runtime::static_codegen::ExchangeComputeRuns;
  using quarn_runtime::static_codegen::StaticTemplatePlans;
  using Programs = std::vector<quarn_compiler::LoweredTileProgram>;
  using Reservations = std::vector<quarn_runtime::ExecutableReservation>;
  using Regions = std::vector<quarn_runtime::StaticProfileRegion>;
  using quarn_package::memory_profile::MemoryProfile;

  check_example("graph.json", example_graph(),
                PathReader<quarn_runtime::ExecutableGraph>(read_executable_graph),
                parse_executable_graph,
                StreamWriter<quarn_runtime::ExecutableGraph>(write_executable_graph));
  check_example("lowered-programs.json", example_lowered_programs(),
                PathReader<Programs>(read_lowered_programs), parse_lowered_programs,
                StreamWriter<Programs>(write_lowered_programs));
  check_example("reservations.json", example_reservations(),
                PathReader<Reservations>(read_reservations), parse_reservations,
                StreamWriter<Reservations>(write_reservations));
  check_example("semantic-regions.json", example_semantic_regions(),
                PathReader<Regions>(read_semantic_regions), parse_semantic_regions,
                StreamWriter<Regions>(write_semantic_regions));
  check_example("profile-layout.json", example_profile_layout(),
                PathReader<quarn_runtime::ProfileLayout>(read_profile_layout), parse_profile_layout,
                StreamWriter<quarn_runtime::ProfileLayout>(write_profile_layout));
  check_example("profile-report.json", example_profile_report(),
                PathReader<quarn_package::ProfileReport>(read_profile_report), parse_profile_report,
                StreamWriter<quarn_package::ProfileReport>(write_profile_report));
  check_example("profile-summary.json", example_profile_summary(),
                PathReader<quarn_runtime::ProfileSummary>(read_profile_summary),
                parse_profile_summary,
                StreamWriter<quarn_runtime::ProfileSummary>(write_profile_summary));
  check_example("memory-profile.json", example_memory_profile(),
                PathReader<MemoryProfile>(read_memory_profile), parse_memory_profile,
                StreamWriter<MemoryProfile>(write_memory_profile));
  check_example("relocation.json", example_relocation(), PathReader<Relocation>(read_relocation),
                parse_relocation, StreamWriter<Relocation>(write_relocation));
  check_example("executable-placement.json", example_executable_placement(),
                PathReader<ExecutablePlacement>(read_executable_placement),
                parse_executable_placement,
                StreamWriter<ExecutablePlacement>(write_executable_placement));
  check_example("data-placement.json", example_data_placement(),
                PathReader<DataPlacement>(read_data_placement), parse_data_placement,
                StreamWriter<DataPlacement>(write_data_placement));
  check_example("profile-steps.json", example_profile_steps(),
                PathReader<ProfileStepsFile>(read_profile_steps), parse_profile_steps,
                StreamWriter<ProfileStepsFile>(write_profile_steps));
  check_example("two-layer-graph.json", example_two_layer_graph(),
                PathReader<quarn_runtime::ExecutableGraph>(read_executable_graph),
                parse_executable_graph,
                StreamWriter<quarn_runtime::ExecutableGraph>(write_executable_graph));
  check_example("two-layer-programs.json", example_two_layer_programs(),
                PathReader<Programs>(read_lowered_programs), parse_lowered_programs,
                StreamWriter<Programs>(write_lowered_programs));
  // Template requests and plans, and the exchange-compute runs request and result, each have their
  // own example, so both the inputs and the outputs of these planners are covered.
  check_example("template-request.json", example_template_request(),
                PathReader<TemplateRequest>(read_template_request), parse_template_request,
                StreamWriter<TemplateRequest>(write_template_request));
  check_example("template-plans.json", example_template_plans(),
                PathReader<StaticTemplatePlans>(read_template_plans), parse_template_plans,
                StreamWriter<StaticTemplatePlans>(write_template_plans));
  check_example("exchange-compute-runs-request.json", example_runs_request(),
                PathReader<ExchangeComputeRunsRequest>(read_exchange_compute_runs_request),
                parse_exchange_compute_runs_request,
                StreamWriter<ExchangeComputeRunsRequest>(write_exchange_compute_runs_request));
  check_example("exchange-compute-runs.json", example_runs(),
                PathReader<ExchangeComputeRuns>(read_exchange_compute_runs),
                parse_exchange_compute_runs,
                StreamWriter<ExchangeComputeRuns>(write_exchange_compute_runs));
}

// Planner outputs at a few hundred to thousands of records, with the variety of real runs.
TEST(FileRoundTrip, GeneratedModelsRoundTrip) {
  using namespace quarn_io;
  using quarn_runtime::static_codegen::ExchangeComputeRuns;
  using quarn_runtime::static_codegen::StaticTemplatePlans;
  using Programs = std::vector<quarn_compiler::LoweredTileProgram>;
  using Reservations = std::vector<quarn_runtime::ExecutableReservation>;

  // The Relocation model combines a copy of the workload graph, which is passed to
  // relocate_transient_allocations, with that call's moved and records results. workload.graph
  // itself is left for the memory profile below.
  const auto workload = quarn_testing::relocation_workload(8);
  auto relocated = workload.graph;
  const auto moved = quarn_runtime::relocate_transient_allocations(relocated, workload.topology,
                                                                   workload.reservations);
  ASSERT_TRUE(moved) << moved.error();
  const Relocation relocation{.moved = moved->moved, .records = moved->records, .graph = relocated};
  check_generated(relocation, parse_relocation, StreamWriter<Relocation>(write_relocation));
  check_generated(workload.reservations, parse_reservations,
                  StreamWriter<Reservations>(write_reservations));
  const auto memory = quarn_runtime::allocator_memory_profile(workload.graph);
  ASSERT_TRUE(memory) << memory.error();
  check_generated(*memory, parse_memory_profile,
                  StreamWriter<quarn_package::memory_profile::MemoryProfile>(write_memory_profile));

  // A random profile report is converted to columns and summarised, so the summary format is
  // exercised on many records rather than the few in its example.
  const auto summary =
      quarn_runtime::summarize_profile(quarn_runtime::ColumnarProfileReport::from_records(
                                           quarn_testing::random_profile_report(3, 200, 60)),
                                       2);
  ASSERT_TRUE(summary) << summary.error();
  check_generated(*summary, parse_profile_summary,
                  StreamWriter<quarn_runtime::ProfileSummary>(write_profile_summary));

  const auto templates = quarn_testing::encoder_template_workload(3, 4, 3, 8);
  // The lowered-programs format holds a vector, so the workload's single program is wrapped in
  // one.
  check_generated(Programs{templates.program}, parse_lowered_programs,
                  StreamWriter<Programs>(write_lowered_programs));
  // The request is round-tripped, and then the same fields go to plan_static_templates. The plans
  // checked below therefore come from exactly the inputs the request records.
  const TemplateRequest request{.tile = templates.program.tile,
                                .plan_addresses = templates.plan_addresses,
                                .plan_rows = templates.plan_rows,
                                .plan_patches = templates.plan_patches,
                                .regions = templates.regions,
                                .cursor = 0x53000,
                                .cyclic = true};
  check_generated(request, parse_template_request,
                  StreamWriter<TemplateRequest>(write_template_request));
  const auto plans = quarn_runtime::static_codegen::plan_static_templates(
      templates.program, request.plan_addresses, request.plan_rows, request.plan_patches,
      request.regions, request.cursor, request.cyclic);
  ASSERT_TRUE(plans) << plans.error();
  check_generated(*plans, parse_template_plans,
                  StreamWriter<StaticTemplatePlans>(write_template_plans));

  const auto chains = quarn_testing::exchange_compute_workload(400);
  const auto runs = quarn_runtime::static_codegen::plan_exchange_compute_runs(
      chains.program, chains.plan_addresses, 0x53000, true);
  ASSERT_TRUE(runs) << runs.error();
  // Without this, an empty run list would round-trip trivially and no run record would be
  // exercised.
  ASSERT_FALSE(runs->runs.empty());
  check_generated(*runs, parse_exchange_compute_runs,
                  StreamWriter<ExchangeComputeRuns>(write_exchange_compute_runs));
}

// A profile format's columnar model against its record model on `text`, which the record writer
// wrote: both readers read the same profile, and the columnar writer gives back the same bytes
// from the columns it read and from columns converted from the records.
template <class Columns, class Records>
void check_columnar(std::string_view name, const std::string& text,
                    quarn_io::Result<Records> (*parse)(std::string_view, std::string_view),
                    quarn_io::Result<Columns> (*parse_columns)(std::string_view, std::string_view),
                    StreamWriter<Columns> write_columns) {
  SCOPED_TRACE(name);
  const auto records = parse(text, name);
  ASSERT_TRUE(records) << records.error();
  // Both readers parse the same text, and the columnar model's records() must equal what the
  // record reader returns.
  const auto columns = parse_columns(text, name);
  ASSERT_TRUE(columns) << columns.error();
  EXPECT_EQ(columns->records(), *records);
  // The columnar writer must give back `text` both from the columns it parsed and from columns
  // built with from_records, so both conversions and both writers agree byte for byte.
  EXPECT_EQ(written(write_columns, *columns), text);
  EXPECT_EQ(written(write_columns, Columns::from_records(*records)), text);
}

TEST(FileRoundTrip, ColumnarProfileModelsReadAndWriteTheExamplesBytes) {
  using namespace quarn_io;
  using quarn_package::ProfileReport;
  using quarn_runtime::ColumnarProfileLayout;
  using quarn_runtime::ColumnarProfileReport;
  using quarn_runtime::ProfileLayout;

  // The StreamWriter cast selects the columnar overload of a writer name that also writes the
  // record model.
  check_columnar<ColumnarProfileStepsFile, ProfileStepsFile>(
      "profile-steps.json", slurp(example_path("profile-steps.json")), parse_profile_steps,
      parse_columnar_profile_steps, StreamWriter<ColumnarProfileStepsFile>(write_profile_steps));
  check_columnar<ColumnarProfileLayout, ProfileLayout>(
      "profile-layout.json", slurp(example_path("profile-layout.json")), parse_profile_layout,
      parse_columnar_profile_layout, StreamWriter<ColumnarProfileLayout>(write_profile_layout));
  check_columnar<ColumnarProfileReport, ProfileReport>(
      "profile-report.json", slurp(example_path("profile-report.json")), parse_profile_report,
      parse_columnar_profile_report, StreamWriter<ColumnarProfileReport>(write_profile_report));
}

// Tables as the planners build them (cells shared between repeated rows, numbers kept as
// numbers, semantic regions appended), laid out and decoded at both granularities: the columnar
// writers write what the record writers write from the same profile.
TEST(FileRoundTrip, ColumnarProfileModelsWriteTheRecordBytesOfGeneratedProfiles) {
  using namespace quarn_io;
  using quarn_package::ProfileReport;
  using quarn_runtime::ColumnarProfileLayout;
  using quarn_runtime::ColumnarProfileReport;
  using quarn_runtime::ProfileGranularity;
  using quarn_runtime::ProfileLayout;

  // Eight tiles over forty phases, built and laid out once for each granularity.
  constexpr std::uint16_t TILES = 8;
  constexpr std::size_t PHASES = 40;
  for (const auto granularity : {ProfileGranularity::Phase, ProfileGranularity::Step}) {
    SCOPED_TRACE(static_cast<int>(granularity));
    const auto inputs = quarn_testing::generated_profile_inputs(11, TILES, PHASES);
    const auto regions = quarn_testing::generated_regions(12, PHASES);
    auto tables =
        quarn_runtime::profile_steps_tables(inputs.schedule, inputs.programs, granularity, 2)
            .value();
    ColumnarProfileStepsFile steps{.granularity = granularity, .tiles = {}};
    ColumnarProfileLayout layout{.output_offset = 256, .tiles = {}};
    std::uint64_t offset = 0;
    for (std::uint16_t t = 0; t < TILES; ++t) {
      // Regions are annotated into each tile's steps before the table is copied into the layout,
      // so the layout and the steps file carry the same annotated rows.
      ASSERT_TRUE(quarn_runtime::annotate_semantic_regions(tables[t].steps, regions));
      // Even tiles use boundary samples and odd tiles do not, so both sample layouts are written
      // and decoded.
      const bool boundary_samples = t % 2 == 0;
      // make_shared copies the steps from the lvalue here. That copy and the size read on the next
      // line must come before tables[t] is moved into the steps file below.
      layout.tiles.push_back(
          {.physical_tile = quarn_exchange::vx40_logical_to_physical(t),
           .file_offset = offset,
           .steps = std::make_shared<quarn_runtime::ProfileTable>(tables[t].steps),
           .boundary_samples = boundary_samples});
      // Each tile takes 4 bytes for each step plus one, doubled without boundary samples, and
      // offsets accumulate. A tile with 10 steps takes 4 × 11 = 44 bytes with boundary samples or
      // 88 without, so the next tile starts 44 or 88 bytes later.
      offset += 4 * (tables[t].steps.size() + 1) * (boundary_samples ? 1 : 2);
      steps.tiles.push_back({.tile = t, .profile = std::move(tables[t])});
    }
    // The buffer holds the 256 bytes given as output_offset plus every tile's bytes. It is filled
    // from a fixed-seed engine, so decoding runs on arbitrary but repeatable sample values.
    std::vector<std::uint8_t> output(256 + offset);
    std::mt19937 random(13);
    for (auto& byte : output) byte = static_cast<std::uint8_t>(random());
    const auto decoded = layout.decode(output, 1'500'000'000, 2);
    ASSERT_TRUE(decoded) << decoded.error();

    // The columnar steps writer and the record writer over steps.records() must produce the same
    // text, which check_columnar then reads back with both readers.
    const auto steps_text =
        written(StreamWriter<ColumnarProfileStepsFile>(write_profile_steps), steps);
    EXPECT_EQ(written(StreamWriter<ProfileStepsFile>(write_profile_steps), steps.records()),
              steps_text);
    check_columnar<ColumnarProfileStepsFile, ProfileStepsFile>(
        "generated profile steps", steps_text, parse_profile_steps, parse_columnar_profile_steps,
        StreamWriter<ColumnarProfileStepsFile>(write_profile_steps));

    const auto layout_text =
        written(StreamWriter<ColumnarProfileLayout>(write_profile_layout), layout);
    EXPECT_EQ(written(StreamWriter<ProfileLayout>(write_profile_layout), layout.records()),
              layout_text);
    check_columnar<ColumnarProfileLayout, ProfileLayout>(
        "generated profile layout", layout_text, parse_profile_layout,
        parse_columnar_profile_layout, StreamWriter<ColumnarProfileLayout>(write_profile_layout));

    // A report's samples may refer to any rows of a shared table, in any order and more than once.
    auto report = *decoded;
    // Tile 0's rows are shuffled, and the first three after the shuffle are appended again
    // together with three start and three end cycles, so the row, start and end columns keep one
    // length. ASSERT_GE keeps begin() + 3 in range.
    auto& shuffled = report.tiles.front();
    ASSERT_GE(shuffled.size(), 3U);
    std::shuffle(shuffled.rows.begin(), shuffled.rows.end(), random);
    const std::vector<std::uint32_t> again(shuffled.rows.begin(), shuffled.rows.begin() + 3);
    shuffled.rows.insert(shuffled.rows.end(), again.begin(), again.end());
    shuffled.start_cycles.insert(shuffled.start_cycles.end(), {1, 2, 3});
    shuffled.end_cycles.insert(shuffled.end_cycles.end(), {4, 5, 6});
    // The decoded report and its reordered copy must each write the same text as their record form
    // and pass check_columnar.
    const ColumnarProfileReport* reports[] = {&*decoded, &report};
    for (const auto* columns : reports) {
      const auto report_text =
          written(StreamWriter<ColumnarProfileReport>(write_profile_report), *columns);
      EXPECT_EQ(written(StreamWriter<ProfileReport>(write_profile_report), columns->records()),
                report_text);
      check_columnar<ColumnarProfileReport, ProfileReport>(
          "generated profile report", report_text, parse_profile_report,
          parse_columnar_profile_report, StreamWriter<ColumnarProfileReport>(write_profile_report));
    }
  }
}

// The diff has a writer only: its example is what the writer writes, and each change's "change"
// and "percent" follow from its cycles before and after.
TEST(FileRoundTrip, ProfileDiffExampleIsWhatTheWriterWrites) {
  std::ostringstream out;
  quarn_io::write_profile_diff(out, example_profile_diff());
  EXPECT_EQ(out.str(), slurp(example_path("profile-diff.json")));
  const auto document = nlohmann::json::parse(out.str());
  // The two totals and every region and kernel entry are collected; the count of 5 means the two
  // lists hold three entries between them.
  std::vector<nlohmann::json> changes{document["total_cycles"], document["longest_tile_cycles"]};
  for (const char* list : {"regions", "kernels"}) {
    for (const auto& change : document[list]) changes.push_back(change);
  }
  ASSERT_EQ(changes.size(), 5U);
  for (const auto& change : changes) {
    SCOPED_TRACE(change.dump());
    const auto before = change["before"].get<std::int64_t>();
    const auto after = change["after"].get<std::int64_t>();
    // A change is after minus before, and the percent is taken relative to before. For example,
    // before 200 and after 150 give a change of -50 and a percent of -25.0, checked to within
    // 0.005.
    EXPECT_EQ(change["change"].get<std::int64_t>(), after - before);
    // With before at 0 no percent can be computed, so the field must be JSON null.
    if (before == 0) {
      EXPECT_TRUE(change["percent"].is_null());
    } else {
      EXPECT_NEAR(change["percent"].get<double>(),
                  100.0 * static_cast<double>(after - before) / static_cast<double>(before), 0.005);
    }
  }
}

// Hand-built columns that break their invariants are refused before a row is read.
TEST(FileRoundTrip, ColumnarWritersRefuseColumnsThatDoNotFitTheirTables) {
  using namespace quarn_io;
  // Tile 0's second sample is pointed at row 2, and the layout's tile 1 loses its steps table.
  // Each writer must reject these columns by throwing std::logic_error.
  auto report = quarn_runtime::ColumnarProfileReport::from_records(example_profile_report());
  report.tiles[0].rows[1] = 2;
  auto layout = quarn_runtime::ColumnarProfileLayout::from_records(example_profile_layout());
  layout.tiles[1].steps = nullptr;
  std::ostringstream out;
  EXPECT_THROW(write_profile_report(out, report), std::logic_error);
  EXPECT_THROW(write_profile_layout(out, layout), std::logic_error);
}

}  // namespace
