/*
 * Tests the executable-graph JSON format. The example file must read as the fixture graph and
 * rewrite to the same bytes, and a generated workload must survive a write, parse and write cycle.
 * A table of single-substitution edits of the example pins the exact message each edit produces,
 * naming the file and a JSON pointer or a line and column. Two further cases check that metadata
 * keys given in any order come out sorted, and that a missing file is reported.
 */
#include "quarn/io/executable_graph_file.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "quarn_testing/memory_workload.hpp"
#include "tests/io/fixtures.hpp"

namespace {

// Writes `graph` into a string so the writer's output can be compared byte for byte with a file or
// with an earlier write.
std::string written(const quarn_runtime::ExecutableGraph& graph) {
  std::ostringstream out;
  quarn_io::write_executable_graph(out, graph);
  return out.str();
}

TEST(ExecutableGraphFile, ExampleReadsAsTheFixtureAndRewritesByteForByte) {
  const auto path = quarn_io_test::example_path("graph.json");
  const auto graph = quarn_io::read_executable_graph(path);
  ASSERT_TRUE(graph) << graph.error();
  EXPECT_EQ(*graph, quarn_io_test::example_graph());
  // Comparing with the raw file means the writer must reproduce the example's whitespace, key
  // order and number forms exactly, not just an equivalent JSON value.
  EXPECT_EQ(written(*graph), quarn_io_test::slurp(path));
}

TEST(ExecutableGraphFile, GeneratedWorkloadRoundTrips) {
  const auto workload = quarn_testing::relocation_workload(12);
  const auto text = written(workload.graph);
  // Parses from memory rather than from disk; "graph.json" is the name that error messages start
  // with, as the BROKEN_GRAPHS messages show.
  const auto graph = quarn_io::parse_executable_graph(text, "graph.json");
  ASSERT_TRUE(graph) << graph.error();
  EXPECT_EQ(*graph, workload.graph);
  // The second write must match the first, so writing a parsed graph gives stable text rather than
  // drifting on each pass.
  EXPECT_EQ(written(*graph), text);
}

}  // namespace

namespace {

// Each case edits the example graph's text (replacing `from` with `to`) and expects one message.
struct BrokenGraph {
  // Passed to SCOPED_TRACE so a failing case can be identified in the output.
  std::string_view name;
  // Must occur in the example text; only its first occurrence is replaced.
  std::string_view from;
  std::string_view to;
  // The whole expected message: the file name, then a JSON pointer to the offending value, or a
  // line and column for malformed JSON.
  std::string_view message;
};

// The cases cover numeric ranges, address strings, and unknown, missing and duplicate keys,
// including repeats inside metadata wherever they fall. They also cover wrong types, enumerated
// values, references to absent tiles and tensors, keys that depend on a kind, sort order and
// malformed JSON. A missing key is reported at the object that lacks it, except at the root, where
// the pointer names the key itself.
constexpr BrokenGraph BROKEN_GRAPHS[] = {
    {"wrong format", "quarn.executable-graph", "quarn.reservations",
     "graph.json: /format: expected \"quarn.executable-graph\", found \"quarn.reservations\""},
    {"future version", "\"version\": 1", "\"version\": 2",
     "graph.json: /version: unsupported version 2 (this reader reads version 1)"},
    {"tile beyond 16 bits", "{\"tile\": 0, \"output\": 2", "{\"tile\": 70000, \"output\": 2",
     "graph.json: /schedule/phases/0/compute/commands/0/tile: 70000 does not fit an unsigned "
     "16-bit tile number"},
    {"negative size", "\"size\": 512", "\"size\": -512",
     "graph.json: /schedule/allocations/0/size: -512 does not fit an unsigned 32-bit size"},
    {"fractional phase", "\"live_until\": 2, \"kind\": \"home_alias\"",
     "\"live_until\": 2.5, \"kind\": \"home_alias\"",
     "graph.json: /schedule/allocations/1/live_until: 2.5 does not fit an unsigned 64-bit phase "
     "number"},
    {"address past 32 bits", "\"0x5c100\"", "\"0x5c1000000\"",
     "graph.json: /schedule/allocations/1/address: \"0x5c1000000\" does not fit an unsigned 32-bit "
     "address"},
    {"address without prefix", "\"0x5c100\"", "\"5c100\"",
     "graph.json: /schedule/allocations/1/address: \"5c100\" is not an address (a number or "
     "\"0x\" and hexadecimal digits)"},
    {"misspelt optional key", "\"staging_address\"", "\"staging_adress\"",
     "graph.json: /schedule/phases/1/exchange/transfers/0/staging_adress: unknown key "
     "\"staging_adress\""},
    {"missing key", "\"size\": 64, \"live_from\": 0", "\"live_from\": 0",
     "graph.json: /schedule/allocations/1: missing key \"size\""},
    {"duplicate key", "\"tile_count\": 2", "\"tile_count\": 2, \"tile_count\": 3",
     "graph.json: /schedule/tile_count: duplicate key \"tile_count\""},
    {"repeated label key", "\"layer\": \"0\"}}", "\"layer\": \"0\", \"layer\": \"1\"}}",
     "graph.json: /schedule/phases/0/compute/commands/0/metadata/layer: duplicate key \"layer\""},
    {"repeated label key out of order", "\"layer\": \"0\"}}",
     "\"layer\": \"0\", \"a\": \"1\", \"label\": \"x\"}}",
     "graph.json: /schedule/phases/0/compute/commands/0/metadata/label: duplicate key \"label\""},
    {"label value not a text", "\"layer\": \"0\"}}", "\"layer\": \"0\", \"a\": 1}}",
     "graph.json: /schedule/phases/0/compute/commands/0/metadata/a: expected a string, found a "
     "number"},
    {"wrong type", "\"tiles\": [1]", "\"tiles\": 1",
     "graph.json: /schedule/layouts/2/tiles: expected an array, found a number"},
    {"unknown sharding", "\"columns\"", "\"diagonal\"",
     "graph.json: /schedule/layouts/2/sharding: expected one of \"replicated\", \"rows\", "
     "\"columns\", \"heads\", found \"diagonal\""},
    {"dangling tile", "\"tile_count\": 2", "\"tile_count\": 1",
     "graph.json: /schedule/layouts/0/tiles/1: tile 1 is not a tile of the schedule (tile_count "
     "1)"},
    {"dangling tensor", "\"inputs\": [0, 1]", "\"inputs\": [0, 9]",
     "graph.json: /schedule/phases/0/compute/commands/0/inputs/1: tensor 9 has no layout or "
     "allocation"},
    {"kind member of another kind", "\"kind\": \"home_alias\"", "\"kind\": \"home\"",
     "graph.json: /schedule/allocations/1/source: unknown key \"source\" for a home allocation"},
    {"phase of two kinds", "\"exchange\": {",
     "\"compute\": {\"op\": 1, \"commands\": []}, \"exchange\": {",
     "graph.json: /schedule/phases/1: expected exactly one key of \"compute\" or \"exchange\""},
    {"unordered peak_sram", "{\"tile\": 1, \"bytes\": 256}", "{\"tile\": 0, \"bytes\": 256}",
     "graph.json: /schedule/peak_sram/1: tile 0 follows tile 0: entries are in ascending tile "
     "order"},
    {"truncated document", "\"host_outputs\": []\n}", "\"host_outputs\": [",
     "graph.json: malformed JSON at line 63, column 1: the document ends early"},
    {"trailing content", "\"host_outputs\": []\n}", "\"host_outputs\": []\n} {}",
     "graph.json: malformed JSON at line 63, column 3: trailing content after the document"},
    {"trailing garbage", "\"host_outputs\": []\n}", "\"host_outputs\": []\n}\n\n  ]x",
     "graph.json: malformed JSON at line 65, column 3: trailing content after the document"},
    {"unclosed string", "\"host_outputs\": []\n}", "\"host_outputs\": [\"]\n}",
     "graph.json: malformed JSON at line 62, column 20: a string that never closes"},
    {"missing comma", "\"host_outputs\": []", "\"host_outputs\": [] \"x\": 1",
     "graph.json: malformed JSON at line 62, column 22: The JSON document has an improper "
     "structure: missing or superfluous commas, braces, missing keys, etc."},
    {"missing key of the root", "],\n  \"host_outputs\": []", "]",
     "graph.json: /host_outputs: missing key \"host_outputs\""},
};

TEST(ExecutableGraphFile, BrokenFilesNameTheFileAndPointer) {
  const auto example = quarn_io_test::slurp(quarn_io_test::example_path("graph.json"));
  for (const auto& broken : BROKEN_GRAPHS) {
    SCOPED_TRACE(broken.name);
    auto text = example;
    // ASSERT_NE ends the whole test if a `from` string has vanished from the example, since a case
    // whose edit did not apply would only test the unedited file.
    const auto at = text.find(broken.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, broken.from.size(), broken.to);
    const auto graph = quarn_io::parse_executable_graph(text, "graph.json");
    // A parse that unexpectedly succeeds is compared as the text "no error", so it shows as an
    // ordinary mismatch and error() is never called on a successful result.
    EXPECT_EQ(graph ? "no error" : graph.error().message(), broken.message);
  }
}

TEST(ExecutableGraphFile, LabelsInAnyKeyOrderReadInByteOrder) {
  auto text = quarn_io_test::slurp(quarn_io_test::example_path("graph.json"));
  const std::string_view from =
      "\"metadata\": {\"label\": \"layer 0 \\\"qkv\\\"\", \"layer\": \"0\"}";
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  // The example's label-then-layer metadata becomes four keys in the order layer, b, label, a. The
  // expected Metadata lists them as a, b, label, layer, so the reader orders keys by bytes
  // whatever order the file uses. The escaped quotes in the label read back as plain quote
  // characters.
  text.replace(at, from.size(),
               "\"metadata\": {\"layer\": \"0\", \"b\": \"2\", \"label\": \"layer 0 \\\"qkv\\\"\", "
               "\"a\": \"1\"}");
  const auto graph = quarn_io::parse_executable_graph(text, "graph.json");
  ASSERT_TRUE(graph) << graph.error();
  // Phase 0 of the example is a compute phase; std::get would throw bad_variant_access if it were
  // not.
  const auto& command =
      std::get<quarn_compiler::Phase::Compute>(graph->schedule.phases[0].value).commands[0];
  const quarn_compiler::Metadata expected{
      {"a", "1"}, {"b", "2"}, {"label", "layer 0 \"qkv\""}, {"layer", "0"}};
  EXPECT_EQ(command.metadata, expected);
}

TEST(ExecutableGraphFile, MissingFileIsAnError) {
  const auto graph = quarn_io::read_executable_graph("/nonexistent/graph.json");
  ASSERT_FALSE(graph);
  // The message is the path exactly as given, followed by "no such file".
  EXPECT_EQ(graph.error().message(), "/nonexistent/graph.json: no such file");
}

}  // namespace
