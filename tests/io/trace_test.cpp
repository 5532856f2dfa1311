/*
 * Tests write_trace, which turns a profile report into a JSON trace: one track per tile, one
 * complete ("X") event per sample, spans for runs of steps sharing a "semantic_region", and
 * metadata grouped by name. Reports are built by hand, written to text and parsed back with
 * nlohmann::json; the helpers pick out one track's events and compare times in whole nanoseconds.
 * Cases cover track names and sort order, counter wrap-around and overlapping samples, string
 * escaping and invalid UTF-8, tile selection, errors, and that a columnar report writes the same
 * bytes as its record form.
 */
#include "quarn/io/trace.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quarn/exchange.hpp"

namespace quarn_io {
namespace {

using namespace std::string_literals;
using nlohmann::json;
using quarn_package::CycleSample;
using quarn_package::ProfileMetadata;
using quarn_package::ProfileReport;
using quarn_package::ProfileStepKind;
using quarn_package::TileProfile;
using quarn_runtime::ColumnarProfileReport;
using quarn_runtime::ColumnarTileProfile;
using quarn_runtime::ProfileTable;

// The phase also serves as the local index and in the operation name, so "step-2" belongs to phase
// 2.
CycleSample sample(std::uint32_t phase, std::uint32_t start, std::uint32_t end,
                   std::vector<ProfileMetadata> metadata = {}) {
  return {.step = {.local_index = phase,
                   .phase = phase,
                   .operation = "step-" + std::to_string(phase),
                   .kind = ProfileStepKind::Compute,
                   .kernel = "kernel",
                   .metadata = std::move(metadata)},
          .start_cycle = start,
          .end_cycle = end};
}

// A template so that both record and columnar reports can be written; a failed write is reported
// as a test failure and whatever text was written is still returned.
template <class Report>
std::string trace_text(const Report& report, const TraceOptions& options = {}) {
  std::ostringstream out;
  const auto written = write_trace(out, report, options);
  EXPECT_TRUE(written) << written.error();
  return out.str();
}

// The "metadata" object of the only sample of a trace.
std::string metadata_text(const std::string& trace) {
  // The text runs from the first "metadata": to the first "}}" after it, keeping one brace. That
  // ends the metadata only because its values are strings or arrays of strings and it closes the
  // args object; an empty string is returned when either is missing.
  const auto begin = trace.find(R"("metadata":)");
  const auto end = trace.find("}}", begin);
  if (begin == std::string::npos || end == std::string::npos) return {};
  return trace.substr(begin, end + 1 - begin);
}

json trace_of(const ProfileReport& report, const TraceOptions& options = {}) {
  return json::parse(trace_text(report, options));
}

// The complete events of one track, in file order, optionally of one category only.
std::vector<json> slices(const json& trace, std::uint64_t tid, const char* only = nullptr,
                         const char* except = nullptr) {
  std::vector<json> found;
  for (const auto& event : trace["traceEvents"]) {
    if (event["ph"] != "X" || event["tid"] != tid) continue;
    if (only != nullptr && event["cat"] != only) continue;
    if (except != nullptr && event["cat"] == except) continue;
    found.push_back(event);
  }
  return found;
}

// Times are microseconds as doubles: 1.5 becomes 1500 after scaling and rounding.
std::uint64_t nanoseconds(const json& microseconds) {
  return static_cast<std::uint64_t>(std::llround(microseconds.get<double>() * 1000));
}

// A name's values in order, however the writer grouped them.
std::map<std::string, std::vector<std::string>> by_name(const std::vector<ProfileMetadata>& list) {
  std::map<std::string, std::vector<std::string>> values;
  for (const auto& entry : list) values[entry.name].push_back(entry.value);
  return values;
}

std::map<std::string, std::vector<std::string>> by_name(const json& metadata) {
  std::map<std::string, std::vector<std::string>> values;
  for (const auto& [name, value] : metadata.items()) {
    if (value.is_array()) {
      values[name] = value.get<std::vector<std::string>>();
    } else {
      values[name].push_back(value.get<std::string>());
    }
  }
  return values;
}

// Three device tiles out of logical order, and a physical tile that is no device tile.
ProfileReport three_tile_report() {
  // Device tiles are given by their physical numbers, mapped from logical 25, 0 and 1471; physical
  // 5000 is used for a tile that has no logical number.
  const auto physical = [](std::uint16_t logical) {
    return std::uint32_t{quarn_exchange::vx40_logical_to_physical(logical)};
  };
  ProfileReport report{.clock_hz = 2'000'000'000};
  // The samples' metadata lists "semantic_region" and "send_1" in varying order; the last sample
  // has no region at all.
  report.tiles.push_back(
      {.physical_tile = physical(25),
       .samples = {sample(0, 1000, 3000, {{"semantic_region", "embedding"}, {"send_1", "a"}}),
                   sample(1, 3000, 3500, {{"send_1", "b"}, {"semantic_region", "embedding"}}),
                   sample(2, 3500, 9001, {{"semantic_region", "encoder"}, {"send_1", "c"}}),
                   sample(3, 9001, 9002)}});
  report.tiles.push_back({.physical_tile = physical(0), .samples = {sample(0, 10, 20)}});
  report.tiles.push_back({.physical_tile = physical(1471), .samples = {}});
  report.tiles.push_back({.physical_tile = 5000, .samples = {sample(4, 7, 8)}});
  report.tiles[1].samples[0].step.kind = ProfileStepKind::Exchange;
  report.tiles[1].samples[0].step.kernel.clear();
  return report;
}

TEST(WriteTrace, OneSortedTrackPerTileAndOneSlicePerSample) {
  const auto report = three_tile_report();
  const json trace = trace_of(report, {.program_name = "encoder-24"});
  EXPECT_EQ(trace["otherData"]["clock_hz"], 2'000'000'000U);

  std::map<std::uint64_t, std::string> names;
  std::map<std::uint64_t, std::uint64_t> sort_indices;
  int processes = 0;
  // Every event is in process 1, and exactly one process_name event carries the program name.
  for (const auto& event : trace["traceEvents"]) {
    EXPECT_EQ(event["pid"], 1) << event;
    if (event["name"] == "process_name") {
      ++processes;
      EXPECT_EQ(event["args"]["name"], "encoder-24");
    } else if (event["name"] == "thread_name") {
      names[event["tid"]] = event["args"]["name"];
    } else if (event["name"] == "thread_sort_index") {
      sort_indices[event["tid"]] = event["args"]["sort_index"];
    }
  }
  EXPECT_EQ(processes, 1);
  // Track names give the logical and physical numbers padded to four digits, e.g. "tile 0000
  // (physical 0000)".
  const auto track = [](const char* logical, std::uint16_t logical_tile) {
    std::string physical = std::to_string(quarn_exchange::vx40_logical_to_physical(logical_tile));
    physical.insert(0, 4 - physical.size(), '0');
    return std::string("tile ") + logical + " (physical " + physical + ")";
  };
  EXPECT_EQ(names, (std::map<std::uint64_t, std::string>{{1, track("0025", 25)},
                                                         {2, "tile 0000 (physical 0000)"},
                                                         {3, track("1471", 1471)},
                                                         {4, "physical tile 5000"}}));
  // Track ids follow the report's tile order, not logical order. The sort index is the logical
  // number for device tiles; the non-device tile gets 1472 + 5000, so it sorts after every logical
  // tile shown.
  EXPECT_EQ(sort_indices,
            (std::map<std::uint64_t, std::uint64_t>{{1, 25}, {2, 0}, {3, 1471}, {4, 1472 + 5000}}));

  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    SCOPED_TRACE(t);
    const auto& samples = report.tiles[t].samples;
    const auto events = slices(trace, t + 1, nullptr, "region");
    ASSERT_EQ(events.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto& step = samples[i].step;
      const auto& event = events[i];
      EXPECT_EQ(event["name"], step.operation);
      EXPECT_EQ(event["cat"], quarn_package::debug_name(step.kind));
      // At 2 GHz a cycle is half a nanosecond; consistent samples keep their counters' times.
      EXPECT_EQ(nanoseconds(event["ts"]), std::llround(samples[i].start_cycle / 2.0));
      // Start and end are checked apart, so rounding happens per end: cycle 9001 at 2 GHz is
      // 4500.5 ns, which rounds to 4501.
      EXPECT_EQ(nanoseconds(event["ts"]) + nanoseconds(event["dur"]),
                static_cast<std::uint64_t>(std::llround(samples[i].end_cycle / 2.0)));
      const auto& args = event["args"];
      // A step with an empty kernel may leave the key out.
      EXPECT_EQ(args.value("kernel", ""), step.kernel);
      EXPECT_EQ(args["phase"], step.phase);
      EXPECT_EQ(args["epoch"], step.epoch);
      EXPECT_EQ(args["start_cycle"], samples[i].start_cycle);
      EXPECT_EQ(args["end_cycle"], samples[i].end_cycle);
      // Samples in order, with no counter wrap, carry neither flag.
      EXPECT_FALSE(args.contains("wrapped") || args.contains("inconsistent"));
      EXPECT_EQ(by_name(args.value("metadata", json::object())), by_name(step.metadata));
    }
  }

  // The two "embedding" steps read as one span enclosing them, "encoder" as another; the untagged
  // step has none.
  const auto regions = slices(trace, 1, "region");
  ASSERT_EQ(regions.size(), 2U);
  const auto steps = slices(trace, 1, nullptr, "region");
  EXPECT_EQ(regions[0]["name"], "embedding");
  EXPECT_EQ(regions[0]["ts"], steps[0]["ts"]);
  EXPECT_EQ(nanoseconds(regions[0]["ts"]) + nanoseconds(regions[0]["dur"]),
            nanoseconds(steps[1]["ts"]) + nanoseconds(steps[1]["dur"]));
  // A region's args count its steps and give its first and last phase.
  EXPECT_EQ(regions[0]["args"], (json{{"steps", 2}, {"first_phase", 0}, {"last_phase", 1}}));
  EXPECT_EQ(regions[1]["name"], "encoder");
  // "encoder" covers one step, so its span lasts exactly as long as that step.
  EXPECT_EQ(regions[1]["dur"], steps[2]["dur"]);
}

// Compared byte for byte with a file of test data, so any change to formatting or number printing
// needs that file changed too.
TEST(WriteTrace, SmallExportMatchesTheExpectedFile) {
  ProfileReport report{.clock_hz = 1'500'000'000};
  report.tiles.push_back(
      {.physical_tile = quarn_exchange::vx40_logical_to_physical(1),
       .samples = {sample(0, 11, 23, {{"semantic_region", "embedding"}, {"shape", "4x4"}}),
                   sample(1, 23, 47, {{"semantic_region", "embedding"}})}});
  report.tiles[0].samples[1].step.kind = ProfileStepKind::Exchange;
  report.tiles[0].samples[1].step.operation = "exchange phase 1";
  report.tiles[0].samples[1].step.kernel.clear();

  std::ifstream expected_file(QUARN_IO_TEST_DATA "/small_trace.json");
  ASSERT_TRUE(expected_file);
  const std::string expected{std::istreambuf_iterator<char>(expected_file), {}};
  EXPECT_EQ(trace_text(report, {.program_name = "small"}), expected);
}

TEST(WriteTrace, UnwrapsCountersAndFlagsInconsistentSamples) {
  struct Expected {
    std::uint64_t ts;  // nanoseconds at 1 GHz, so cycles
    std::uint64_t dur;
    bool wrapped;
    const char* inconsistent;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cycles;
    std::vector<Expected> expected;
  };
  // At 1 GHz, cycles equal nanoseconds. A step ending below its start is taken to wrap: 4294967280
  // to 16 ends at 16 + 2^32, 32 cycles later, flagged "wrapped", and later starts are lifted by
  // 2^32 too. A wrap between steps lifts the next start, 3 to 4294967299, without the flag. A
  // start before the previous end moves the step up to that end, keeping its length, and the shift
  // carries on: (150, 260) becomes 200 plus 110 and (300, 310) starts at 350. In the last case 10
  // after 6000 is not taken as a wrap: the step moves 5990 cycles up and is flagged.
  const Case cases[] = {
      {"counter wraps during a step",
       {{4294967280, 16}, {16, 40}},
       {{4294967280, 32, true, nullptr}, {4294967312, 24, false, nullptr}}},
      {"counter wraps between steps",
       {{4294967290, 4294967295}, {3, 10}},
       {{4294967290, 5, false, nullptr}, {4294967299, 7, false, nullptr}}},
      {"a step starts before its predecessor ends",
       {{100, 200}, {150, 260}, {300, 310}},
       {{100, 100, false, nullptr},
        {200, 110, false, "starts 50 cycles before the previous step ends"},
        {350, 10, false, nullptr}}},
      {"a step starts far before its predecessor",
       {{5000, 6000}, {10, 20}},
       {{5000, 1000, false, nullptr},
        {6000, 10, false, "starts 5990 cycles before the previous step ends"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileReport report{.clock_hz = 1'000'000'000};
    report.tiles.push_back({.physical_tile = 0});
    for (std::size_t i = 0; i < c.cycles.size(); ++i) {
      report.tiles[0].samples.push_back(
          sample(static_cast<std::uint32_t>(i), c.cycles[i].first, c.cycles[i].second));
    }
    const auto events = slices(trace_of(report), 1);
    ASSERT_EQ(events.size(), c.expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& args = events[i]["args"];
      EXPECT_EQ(nanoseconds(events[i]["ts"]), c.expected[i].ts);
      EXPECT_EQ(nanoseconds(events[i]["dur"]), c.expected[i].dur);
      EXPECT_EQ(args.value("wrapped", false), c.expected[i].wrapped);
      EXPECT_EQ(args.value("inconsistent", ""),
                c.expected[i].inconsistent == nullptr ? "" : c.expected[i].inconsistent);
      // The args keep the counters as read, before any unwrapping or shifting.
      EXPECT_EQ(args["start_cycle"], c.cycles[i].first);
      EXPECT_EQ(args["end_cycle"], c.cycles[i].second);
    }
  }
}

TEST(WriteTrace, EscapesEveryStringAndReplacesInvalidUtf8) {
  struct Case {
    std::string written;
    std::string read_back;
  };
  // Each byte of an invalid sequence becomes one U+FFFD: the cut two-byte prefix gives two, the
  // overlong pair two, and the three-byte surrogate encoding three.
  const Case cases[] = {
      {"say \"hi\"", "say \"hi\""},
      {"C:\\path\\", "C:\\path\\"},
      {"nul\0tab\tline\nbell\x07"
       "del\x7f"s,
       "nul\0tab\tline\nbell\x07"
       "del\x7f"s},
      {"größe · 形状 · 🙂", "größe · 形状 · 🙂"},
      {"cut \xE5\xBD", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xC0\xAF surrogate \xED\xA0\x80",
       "overlong \xEF\xBF\xBD\xEF\xBF\xBD surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read_back);
    ProfileReport report{.clock_hz = 1};
    report.tiles.push_back(
        {.physical_tile = 0, .samples = {sample(0, 1, 2, {{c.written, c.written}})}});
    report.tiles[0].samples[0].step.operation = c.written;
    report.tiles[0].samples[0].step.kernel = c.written;
    const std::string text = trace_text(report, {.program_name = c.written});
    // No control byte other than the newline between events may appear raw; `char` may be signed,
    // so bytes of 0x80 and up come out negative and are skipped.
    for (const char byte : text) EXPECT_FALSE(byte >= 0 && byte < 0x20 && byte != '\n');
    const json trace = json::parse(text);
    EXPECT_EQ(trace["otherData"]["program"], c.read_back);
    const auto events = slices(trace, 1);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0]["name"], c.read_back);
    EXPECT_EQ(events[0]["args"]["kernel"], c.read_back);
    EXPECT_EQ(events[0]["args"]["metadata"][c.read_back], c.read_back);
  }
}

// Only logical tiles 0 and 1471 are kept; logical 25 and the non-device tile go. The one event
// left still has tid 2, the id that logical tile 0 has with no selection, since tile 1471 has no
// samples.
TEST(WriteTrace, TileSelectionKeepsOnlyTheListedLogicalTiles) {
  const auto report = three_tile_report();
  const json trace = trace_of(report, {.tiles = parse_tile_selection("0-7,1471").value()});
  std::vector<std::string> tracks;
  std::size_t events = 0;
  for (const auto& event : trace["traceEvents"]) {
    if (event["name"] == "thread_name") tracks.push_back(event["args"]["name"]);
    if (event["ph"] == "X") {
      ++events;
      EXPECT_EQ(event["tid"], 2);
    }
  }
  EXPECT_EQ(tracks.size(), 2U);
  EXPECT_EQ(tracks[0], "tile 0000 (physical 0000)");
  EXPECT_EQ(events, 1U);
}

// A clock of 0 Hz cannot turn cycles into time and is refused; the message starts with
// output_name.
TEST(WriteTrace, FailsWithoutAClockOrAWritableStream) {
  ProfileReport report{.clock_hz = 0,
                       .tiles = {{.physical_tile = 0, .samples = {sample(0, 0, 4)}}}};
  std::ostringstream out;
  const auto no_clock = write_trace(out, report, {.output_name = "t.json"});
  ASSERT_FALSE(no_clock);
  EXPECT_EQ(no_clock.error().message(), "t.json: the clock frequency is 0 Hz");

  // The option's frequency stands in for the report's: 4 cycles at 4 MHz are one microsecond.
  const json trace = trace_of(report, {.clock_hz = 4'000'000});
  EXPECT_EQ(slices(trace, 1).at(0)["dur"], 1);

  std::ostringstream broken;
  // A stream in a bad state must fail the write.
  broken.setstate(std::ios::badbit);
  const auto not_written = write_trace(broken, report, {.clock_hz = 1, .output_name = "t.json"});
  ASSERT_FALSE(not_written);
  EXPECT_EQ(not_written.error().message(), "t.json: cannot write the output");
}

TEST(WriteTrace, RepeatedMetadataNamesListTheirValuesInOrder) {
  ProfileReport report{.clock_hz = 1};
  report.tiles.push_back({.physical_tile = 0,
                          .samples = {sample(0, 1, 2,
                                             {{"b", "1"},
                                              {"a", "x"},
                                              {"b", "2"},
                                              {"c", "0x10"},
                                              {"a", "y"},
                                              {"b", "true"},
                                              {"d", ""}})}});
  // Names in order of first appearance, each repeated name an array of its values in order, and
  // each value written as a string, even "true", "0x10" and "".
  const std::string expected =
      R"("metadata":{"b":["1","2","true"],"a":["x","y"],"c":"0x10","d":""})";
  EXPECT_EQ(metadata_text(trace_text(report)), expected);
  EXPECT_EQ(metadata_text(trace_text(ColumnarProfileReport::from_records(report))), expected);
}

// A step with tens of thousands of metadata names, most given more than once, against a plain
// model of the grouping: names in order of first appearance, each with its values in order.
TEST(WriteTrace, ManyMetadataNamesKeepTheOrderOfTheirFirstEntry) {
  // A fixed seed keeps the test repeatable; 80,000 entries over 30,000 names make most names
  // repeat.
  std::mt19937 random(3);
  std::vector<ProfileMetadata> metadata;
  std::vector<std::string> first_seen;
  std::map<std::string, std::vector<std::string>> values;
  for (int i = 0; i < 80'000; ++i) {
    ProfileMetadata entry{.name = "name " + std::to_string(random() % 30'000),
                          .value = std::to_string(i)};
    auto& listed = values[entry.name];
    if (listed.empty()) first_seen.push_back(entry.name);
    listed.push_back(entry.value);
    metadata.push_back(std::move(entry));
  }
  std::string expected = R"("metadata":{)";
  for (const auto& name : first_seen) {
    // Names in first_seen are distinct, so comparing with the front finds exactly the first.
    if (name != first_seen.front()) expected += ',';
    expected += '"' + name + "\":";
    const auto& listed = values[name];
    if (listed.size() == 1) {
      expected += '"' + listed[0] + '"';
      continue;
    }
    expected += '[';
    for (std::size_t k = 0; k < listed.size(); ++k) {
      expected += (k == 0 ? "\"" : ",\"") + listed[k] + '"';
    }
    expected += ']';
  }
  expected += '}';

  ProfileReport report{.clock_hz = 1};
  report.tiles.push_back({.physical_tile = 0, .samples = {sample(0, 1, 2, std::move(metadata))}});
  EXPECT_EQ(metadata_text(trace_text(report)), expected);
}

// Samples that refer to rows of a shared table out of order and more than once, one region given
// as text in one row and kept as a number in the next.
ColumnarProfileReport shared_rows_report() {
  // One table is shared by both tiles, and each sample refers to a table row by index.
  auto table = std::make_shared<ProfileTable>();
  const auto row = [&](std::uint32_t phase, std::string_view kernel) {
    table->add_row(phase, phase, 0, ProfileStepKind::Compute, "step-" + std::to_string(phase),
                   kernel);
  };
  row(0, "gemm");
  table->add_text("semantic_region", "7");
  table->add_metadata("send", "tensor=3,destination_tile=9,bytes=64");
  row(1, "");
  table->add_metadata("semantic_region", "7");
  table->add_metadata("address", "0x5c000");
  row(2, "gelu");
  table->add_text("semantic_region", "encoder");
  table->add_metadata("active", "true");
  table->add_metadata("active", "false");
  ColumnarProfileReport report{.clock_hz = 1'000'000'000, .tiles = {}};
  // Rows are used out of order and more than once; the sixth sample starts at 45, before the
  // previous end of 60, and the last runs from 4294967290 to 5, across a wrap.
  report.tiles.push_back({.physical_tile = quarn_exchange::vx40_logical_to_physical(3),
                          .steps = table,
                          .rows = {0, 1, 2, 2, 1, 0, 0},
                          .start_cycles = {10, 20, 30, 40, 50, 45, 4294967290},
                          .end_cycles = {20, 30, 40, 50, 60, 70, 5}});
  report.tiles.push_back(
      {.physical_tile = 5000, .steps = table, .rows = {1}, .start_cycles = {7}, .end_cycles = {9}});
  return report;
}

TEST(WriteTrace, ColumnarReportWritesTheRecordBytes) {
  const struct {
    const char* name;
    ColumnarProfileReport report;
    TraceOptions options;
  } cases[] = {
      {"three tiles",
       ColumnarProfileReport::from_records(three_tile_report()),
       {.program_name = "encoder-24"}},
      {"three tiles, some selected",
       ColumnarProfileReport::from_records(three_tile_report()),
       {.clock_hz = 3, .tiles = parse_tile_selection("0-7,1471").value()}},
      {"shared rows", shared_rows_report(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = trace_text(c.report, c.options);
    // The columnar report must write exactly the bytes of its record form, under a tile selection
    // and a clock from the options too.
    EXPECT_EQ(text, trace_text(c.report.records(), c.options));
  }
  // The region given as text and as a number is one span over the first two samples.
  const auto regions = slices(trace_of(shared_rows_report().records()), 1, "region");
  ASSERT_EQ(regions.size(), 3U);
  EXPECT_EQ(regions[0]["name"], "7");
  EXPECT_EQ(regions[0]["args"]["steps"], 2);
}

// Columns that do not fit their table throw std::logic_error instead of returning an error: a row
// index of 3 past three rows, an end_cycles column shorter than the rows, and a null table.
TEST(WriteTrace, RefusesSampleColumnsThatDoNotFitTheirTable) {
  auto past_the_table = shared_rows_report();
  past_the_table.tiles[0].rows[3] = 3;
  auto short_column = shared_rows_report();
  short_column.tiles[1].end_cycles.clear();
  auto no_table = shared_rows_report();
  no_table.tiles[1].steps = nullptr;
  for (const auto* report : {&past_the_table, &short_column, &no_table}) {
    std::ostringstream out;
    EXPECT_THROW((void)write_trace(out, *report), std::logic_error);
  }
}

}  // namespace
}  // namespace quarn_io
