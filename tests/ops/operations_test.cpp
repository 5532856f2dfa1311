// The operations both faces call: the checks every path makes, the errors they return and the
// files they write.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quarn/ops/output_files.hpp"
#include "quarn/ops/profile.hpp"
#include "quarn/ops/summary.hpp"

namespace quarn_ops {
namespace {

using quarn_compiler::LoweredComputeCommand;
using quarn_compiler::LoweredTileProgram;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::OpId;
using quarn_compiler::Phase;
using quarn_runtime::ProfileGranularity;

// Builds a compute step of op `op` placed in phase `phase`; the specialization is the same fixed
// pair on every call, so two steps differ only in op and phase.
LoweredTileStep compute_step(std::uint64_t phase, std::uint64_t op) {
  return {LoweredTileStep::Compute{LoweredComputeCommand{
      .op = OpId{op}, .phase = phase, .specialization = {.operation = "k", .role = "r"}}}};
}

// Two compute phases, of ops 0 and 1, on 40 tiles.
quarn_runtime::ExecutableGraph two_phase_graph() {
  quarn_runtime::ExecutableGraph graph;
  // Forty tiles, matching the 40 programs that programs_with builds, so tile 40 is the first
  // number outside the schedule.
  graph.schedule.tile_count = 40;
  graph.schedule.phases = {Phase{Phase::Compute{.op = OpId{0}}},
                           Phase{Phase::Compute{.op = OpId{1}}}};
  return graph;
}

// Every tile's program computes op p in phase p; tile `bad` (and `also_bad`) runs `step` too.
Programs programs_with(LoweredTileStep step, std::uint16_t bad, std::uint16_t also_bad) {
  Programs programs;
  for (std::uint16_t tile = 0; tile < 40; ++tile) {
    LoweredTileProgram program{.tile = tile, .steps = {compute_step(0, 0), compute_step(1, 1)}};
    // Passing the same tile as both `bad` and `also_bad` adds the step to that tile once.
    if (tile == bad || tile == also_bad) program.steps.push_back(step);
    programs.push_back(std::move(program));
  }
  return programs;
}

// Each bad step must give the same Input error at every granularity and thread count, and the
// message must name tile 17, the lower of the two bad tiles, even when eight threads could reach
// tile 31 first.
TEST(ProfileStepsOperation, ProgramsThatDoNotFitTheGraphAreRefusedAlikeOnEveryPath) {
  const auto graph = two_phase_graph();
  struct Case {
    const char* name;
    LoweredTileStep step;
  };
  // Phase 5 lies past the graph's two phases; phase 1 exists but computes op 1, so op 5 there does
  // not match.
  const Case cases[] = {
      {"a phase past the end", compute_step(5, 5)},
      {"another op's phase", compute_step(1, 5)},
  };
  for (const auto& c : cases) {
    const Programs programs = programs_with(c.step, 17, 31);
    std::optional<Error> first;
    for (const auto granularity :
         {ProfileGranularity::Graph, ProfileGranularity::Phase, ProfileGranularity::Step}) {
      for (const unsigned threads : {1U, 2U, 8U}) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", " << granularity << ", " << threads << " threads");
        const auto profiled = profile_steps(graph, programs, std::nullopt,
                                            {.granularity = granularity, .threads = threads});
        ASSERT_FALSE(profiled.has_value());
        EXPECT_EQ(profiled.error().kind(), ErrorKind::Input);
        EXPECT_TRUE(profiled.error().message().starts_with(
            "programs does not fit graph: program of tile 17: "))
            << profiled.error();
        // The first refusal becomes the reference, so every later run must return an equal Error,
        // not only one with the same opening words.
        if (!first) first = profiled.error();
        EXPECT_EQ(profiled.error(), *first);
      }
    }
  }
}

TEST(ProfileStepsOperation, ChecksTilesNumbersAndRegionsBeforeProfiling) {
  auto graph = two_phase_graph();
  Programs programs = programs_with(compute_step(0, 0), 0, 0);
  // Programs for tiles 0 to 39 are valid; this extra one for tile 40 is one past the end.
  programs.push_back({.tile = 40, .steps = {}});
  auto profiled = profile_steps(graph, programs, std::nullopt, {});
  ASSERT_FALSE(profiled.has_value());
  EXPECT_EQ(profiled.error().message(),
            "programs: program of tile 40 is not a tile of the 40-tile schedule");

  // 1,473 is one more than the device's 1,472 tiles; the count is checked with no programs at all,
  // and graph_name prefixes the message together with the field's path.
  graph.schedule.tile_count = 1'473;
  profiled = profile_steps(graph, {}, std::nullopt, {.graph_name = "g.json"});
  ASSERT_FALSE(profiled.has_value());
  EXPECT_EQ(profiled.error().message(),
            "g.json: /schedule/tile_count: 1473 is more than the 1472 tiles of the device");

  // Regions out of order are refused even where no step falls into them.
  const SemanticRegions unordered{{.name = "b", .phases = {5, 6}}, {.name = "a", .phases = {3, 4}}};
  // The two-phase graph has phases 0 and 1 only, so no step can fall into either region; listing
  // b's phases 5 and 6 before a's 3 and 4 is refused regardless.
  profiled = profile_steps(two_phase_graph(), {}, unordered, {});
  ASSERT_FALSE(profiled.has_value());
  EXPECT_EQ(profiled.error().message(), "regions: semantic regions are not ordered and disjoint");
}

TEST(ProfileStepsOperation, GivesTheSameTablesOnEveryThreadCount) {
  const auto graph = two_phase_graph();
  // Tile 3 repeats its phase-0 step, which is accepted, so both runs succeed and hold 40 entries
  // in tiles.
  const Programs programs = programs_with(compute_step(0, 0), 3, 3);
  const auto one = profile_steps(graph, programs, std::nullopt,
                                 {.granularity = ProfileGranularity::Step, .threads = 1});
  const auto many = profile_steps(graph, programs, std::nullopt,
                                  {.granularity = ProfileGranularity::Step, .threads = 4});
  ASSERT_TRUE(one.has_value()) << one.error();
  ASSERT_TRUE(many.has_value()) << many.error();
  EXPECT_EQ(*one, *many);
  EXPECT_EQ(one->tiles.size(), 40U);
}

TEST(ProfileOperations, StopWhenInterrupted) {
  const auto graph = two_phase_graph();
  const auto programs = programs_with(compute_step(0, 0), 0, 0);
  // The flag is set before the call, so each operation must stop in the one-thread and two-thread
  // runs alike, and the refusal gives only graph_name followed by interrupted.
  const std::atomic<bool> interrupt{true};
  for (const unsigned threads : {1U, 2U}) {
    SCOPED_TRACE(threads);
    const auto profiled =
        profile_steps(graph, programs, std::nullopt,
                      {.threads = threads, .graph_name = "g.json", .interrupt = &interrupt});
    ASSERT_FALSE(profiled);
    EXPECT_EQ(profiled.error().message(), "g.json: interrupted");
    const auto memory = memory_profile(
        graph, {.threads = threads, .graph_name = "g.json", .interrupt = &interrupt});
    ASSERT_FALSE(memory);
    EXPECT_EQ(memory.error().message(), "g.json: interrupted");
  }
  // A flag that stays clear changes nothing.
  const std::atomic<bool> clear{false};
  // A pointer to a cleared flag must give results equal to passing no flag, for both operations.
  EXPECT_EQ(profile_steps(graph, programs, std::nullopt, {.interrupt = &clear}),
            profile_steps(graph, programs, std::nullopt, {}));
  EXPECT_EQ(memory_profile(graph, {.interrupt = &clear}), memory_profile(graph, {}));
}

TEST(DiffOperation, FailAboveComparesTheExactPercentage) {
  struct Case {
    std::uint64_t before;
    std::uint64_t after;
    quarn_runtime::Percent limit;
    const char* refusal;  // empty: passes
  };
  // A Percent pairs digits with a count of decimals, so {3, 1} is 0.3 and {2'996, 3} is 2.996.
  // Growth equal to the limit passes, as 3 of 1,000 does under 0.3, and only growth past it is
  // refused. Growth from 0 has no percentage, so 0 to 5 is refused even under 1000%, and the
  // message gives both totals instead.
  const Case cases[] = {
      {1'000, 1'003, {3, 1}, ""},
      {1'000, 1'004, {3, 1}, "the total cycles grew by 0.40%, more than the 0.3% that x allows"},
      {100'000, 102'996, {2'996, 3}, ""},
      {0, 0, {0, 0}, ""},
      {0, 5, {1'000, 0}, "the total cycles grew from 0 to 5, more than x allows"},
      // 1 of 32 is 3.125%: the message rounds the exact value.
      {32, 33, {3, 0}, "the total cycles grew by 3.13%, more than the 3% that x allows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after);
    quarn_runtime::ProfileDiff diff;
    diff.total_cycles = {.before = c.before, .after = c.after};
    // The third argument is the name the message credits with the limit, x in each expected text.
    const auto refusal = fail_above(diff, c.limit, "x");
    if (std::string_view(c.refusal).empty()) {
      EXPECT_FALSE(refusal.has_value());
    } else {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_EQ(refusal->kind(), ErrorKind::Refused);
      EXPECT_EQ(refusal->message(), c.refusal);
    }
  }
}

TEST(WriteFile, ReplacesTheFileWholeOrLeavesItAsItWas) {
  const auto directory = std::filesystem::path(testing::TempDir()) / "quarn-ops-write";
  // Emptying the directory first lets the entry count below start from nothing on every run.
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  const auto path = directory / "out.txt";
  std::ofstream(path) << "before";

  // The writer puts bytes out before failing, so a write into the file itself would leave it
  // holding half.
  const auto refused = write_file(path, [](std::ostream& out) -> quarn_io::Result<void> {
    out << "half";
    return std::unexpected(quarn_io::Error("model", "/x", "is not what it should be"));
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "model: /x: is not what it should be");
  std::stringstream kept;
  kept << std::ifstream(path).rdbuf();
  EXPECT_EQ(kept.str(), "before");
  // A single entry, out.txt, shows that the failed write left no partial or side file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory),
                          std::filesystem::directory_iterator()),
            1);

  // The parent directory does not exist, so the write fails as an Io error carrying the system's
  // ENOENT, with the path and the system's text in the message.
  const auto missing = write_file(directory / "no" / "out.txt",
                                  [](std::ostream&) { return quarn_io::Result<void>(); });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().system_error(), ENOENT);
  EXPECT_EQ(missing.error().message(), (directory / "no" / "out.txt").string() +
                                           ": cannot write file: No such file or directory");

  // A writer that succeeds replaces the old text entirely.
  ASSERT_TRUE(write_file(path, [](std::ostream& out) -> quarn_io::Result<void> {
                out << "after";
                return {};
              }).has_value());
  std::stringstream written;
  written << std::ifstream(path).rdbuf();
  EXPECT_EQ(written.str(), "after");
}

}  // namespace
}  // namespace quarn_ops
