// Runs the installed-to-be `quarn` executable on a generated example: every subcommand, its exit
// status, and its output read back with the io readers.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/files.hpp"
#include "quarn/io/npy.hpp"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class QuarnCommand : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("quarn_command_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const Outcome example = run("example " + (dir_ / "ex").string() + " --tiles 64 --layers 3");
    ASSERT_EQ(example.status, 0) << example.err;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // `quarn` with `arguments` (already quoted as the shell needs), stdout and stderr captured.
  static Outcome run(const std::string& arguments) {
    const fs::path out = dir_ / "stdout.txt";
    const fs::path err = dir_ / "stderr.txt";
    const std::string command = std::string(QUARN_EXECUTABLE) + " " + arguments + " >" +
                                out.string() + " 2>" + err.string() + " </dev/null";
    const int raw = std::system(command.c_str());
    return {.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, .out = slurp(out), .err = slurp(err)};
  }
  static std::string in(const std::string& name) { return (dir_ / "ex" / name).string(); }
  static std::string out(const std::string& name) { return (dir_ / name).string(); }

  static inline fs::path dir_;
};

TEST_F(QuarnCommand, EverySubcommandRunsOnTheExampleAndItsOutputReadsBack) {
  struct Case {
    std::string arguments;
    std::string output;
    std::string says;  // part of what the command prints on stdout
  };
  const std::vector<Case> cases = {
      {"validate " + in("graph.json"), "", "allocations on 64 tiles are valid"},
      {"relocate " + in("graph.json") + " --reservations " + in("reservations.json") + " -o " +
           out("relocated.json"),
       "relocated.json", "moved 320 transient allocations on 64 tiles"},
      {"place-executables " + in("graph.json") + " --size 0x4000 --runtime-end 0x5c000 -o " +
           out("exec.json"),
       "exec.json", "bytes of executable code fit at 0x6c000 on every tile"},
      {"place-executables " + in("graph.json") + " --size 16384 --tile 3 -o " + out("exec3.json"),
       "exec3.json", "on tile 3"},
      {"place-data " + in("graph.json") + " --size 0x800 --alignment 64 -o " + out("data.json"),
       "data.json", "placed on 64 tiles"},
      {"profile-steps " + in("graph.json") + " " + in("programs.json") +
           " --granularity step --regions " + in("regions.json") + " -o " + out("steps.json"),
       "steps.json", "profile steps on 64 tiles"},
      {"decode-profile " + in("profile-layout.json") + " " + in("result.bin") +
           " --clock-hz 1850000000 -o " + out("report.json"),
       "report.json", "samples on 4 tiles"},
      {"memory-profile " + in("graph.json") + " -o " + out("memory.json"), "memory.json",
       "peak bytes in use, top 10 of 64 tiles"},
      {"profile-summary " + out("report.json") + " --by tile --top 2", "",
       "tiles by total cycles, top 2 of 4"},
      {"profile-summary " + out("report.json") + " --json -o " + out("summary.json") + " --html " +
           out("summary.html"),
       "summary.json", ""},
      {"profile-diff " + out("report.json") + " " + out("report.json"), "",
       "every phase has the same critical tile"},
      {"plan-templates " + in("template-request.json") + " " + in("programs.json") + " -o " +
           out("templates.json"),
       "templates.json", "template encoder_layer: 3 instances"},
      {"plan-runs " + in("runs-request.json") + " " + in("programs.json") + " -o " +
           out("runs.json"),
       "runs.json", "tile 0: 1 exchange-compute runs"},
      {"quantize " + in("weights.npy") + " --block-size 32 -o " + out("codes.npy") + " --scales " +
           out("scales.npy"),
       "codes.npy", "quantized 131,072 values in 4,096 blocks of 32"},
      {"dequantize " + out("codes.npy") + " --scales " + out("scales.npy") +
           " --block-size 32 -o " + out("values.npy"),
       "values.npy", "dequantized 131,072 values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome result = run(c.arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");  // stderr is no terminal: no progress
    EXPECT_NE(result.out.find(c.says), std::string::npos) << result.out;
  }

  const auto relocated = quarn_io::read_relocation(out("relocated.json"));
  ASSERT_TRUE(relocated) << relocated.error();
  EXPECT_EQ(relocated->records.size(), 320U);
  EXPECT_TRUE(relocated->graph.schedule.validate_allocations());
  EXPECT_TRUE(quarn_io::read_executable_placement(out("exec.json")));
  EXPECT_TRUE(quarn_io::read_data_placement(out("data.json")));
  EXPECT_TRUE(quarn_io::read_profile_steps(out("steps.json")));
  const auto report = quarn_io::read_profile_report(out("report.json"));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->tiles.size(), 4U);
  const auto summary = quarn_io::read_profile_summary(out("summary.json"));
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->tiles.size(), 4U);
  EXPECT_EQ(slurp(out("summary.html")).rfind("<!DOCTYPE html>", 0), 0U);
  const auto memory = quarn_io::read_memory_profile(out("memory.json"));
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_EQ(memory->tiles.size(), 64U);
  EXPECT_TRUE(quarn_io::read_template_plans(out("templates.json")));
  EXPECT_TRUE(quarn_io::read_exchange_compute_runs(out("runs.json")));
  const auto codes = quarn_io::read_npy<std::uint8_t>(out("codes.npy"));
  ASSERT_TRUE(codes) << codes.error();
  EXPECT_EQ(codes->shape, (std::vector<std::uint64_t>{256, 512}));
  const auto values = quarn_io::read_npy<float>(out("values.npy"));
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(values->shape, codes->shape);
}

// The example profiles every sixteenth tile: logical tiles 0, 16, 32 and 48.
TEST_F(QuarnCommand, DrawsTheTimelineAndTheMemoryMapOfTheSelectedTiles) {
  const Outcome decoded =
      run("decode-profile " + in("profile-layout.json") + " " + in("result.bin") +
          " --clock-hz 1850000000 -o " + out("report2.json") + " --regions " + in("regions.json") +
          " --trace " + out("trace.json") + " --tiles 0-16,40");
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const std::string trace = slurp(out("trace.json"));
  EXPECT_EQ(trace.rfind(R"({"displayTimeUnit":"ns")", 0), 0U);
  EXPECT_NE(trace.find(R"("args":{"name":"tile 0016 (physical)"), std::string::npos);
  EXPECT_EQ(trace.find(R"("args":{"name":"tile 0032 (physical)"), std::string::npos);
  EXPECT_NE(trace.find(R"("cat":"region")"), std::string::npos);
  const auto report = quarn_io::read_profile_report(out("report2.json"));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->tiles.at(0).samples.at(0).step.metadata.back().name, "semantic_region");
  EXPECT_EQ(trace.substr(trace.size() - 3), "]}\n");

  const Outcome mapped =
      run("memory-profile " + in("graph.json") + " -o " + out("memory2.json") + " --svg " +
          out("map.svg") + " --html " + out("map.html") + " --tiles 2-3");
  ASSERT_EQ(mapped.status, 0) << mapped.err;
  const std::string svg = slurp(out("map.svg"));
  EXPECT_EQ(svg.rfind("<?xml", 0), 0U);
  EXPECT_NE(svg.find("tile 3 · physical"), std::string::npos);
  EXPECT_EQ(svg.find("tile 4 · physical"), std::string::npos);
  const std::string html = slurp(out("map.html"));
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0U);
  EXPECT_NE(html.find(svg.substr(svg.find("<svg"))), std::string::npos);
}

TEST_F(QuarnCommand, HelpAndVersion) {
  for (const std::string subcommand :
       {"", "relocate", "place-executables", "place-data", "validate", "profile-steps",
        "decode-profile", "memory-profile", "profile-summary", "profile-diff", "plan-templates",
        "plan-runs", "quantize", "dequantize", "example"}) {
    SCOPED_TRACE(subcommand);
    const Outcome help = run(subcommand + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: quarn " + subcommand), std::string::npos) << help.out;
  }
  const Outcome version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quarn " QUARN_VERSION "\n");
}

TEST_F(QuarnCommand, UsageAndInputErrorsExitWithTwoAndPlanningFailuresWithOne) {
  {
    // Programs of a deeper encoder contradict the graph: they run past its last phase.
    ASSERT_EQ(run("example " + out("ex4") + " --tiles 64 --layers 4").status, 0);
    std::string graph = slurp(in("graph.json"));
    const std::string tile_count = "\"tile_count\": 64";
    graph.replace(graph.find(tile_count), tile_count.size(), "\"tile_count\": 70000");
    std::ofstream(out("broken.json")) << graph;
    std::ofstream(out("short.bin")) << "0123456789abcdef";
  }
  struct Case {
    std::string arguments;
    int status;
    std::string says;  // part of stderr
  };
  const std::vector<Case> cases = {
      {"", 2, "A subcommand is required"},
      {"frobnicate", 2, "A subcommand is required"},
      {"validate", 2, "graph is required"},
      {"profile-steps " + in("graph.json") + " " + in("programs.json") + " --granularity epoch", 2,
       "epoch"},
      {"quantize " + in("weights.npy") + " --block-size 0 -o x.npy --scales y.npy", 2,
       "block-size"},
      {"validate " + out("missing.json"), 2, "missing.json"},
      {"validate " + out("broken.json"), 2,
       "broken.json: /schedule/tile_count: 70000 does not fit an unsigned 16-bit tile count"},
      {"quantize " + in("graph.json") + " --block-size 32 -o " + out("c.npy") + " --scales " +
           out("s.npy"),
       2, "graph.json: not a .npy file: wrong magic"},
      {"dequantize " + in("weights.npy") + " --scales " + in("weights.npy") +
           " --block-size 32 -o " + out("v.npy"),
       2, "weights.npy: unsupported dtype '<f4': expected '|u1' (uint8)"},
      {"place-executables " + in("graph.json") + " --size 0x40000", 1,
       "quarn: no common tile-memory interval can hold 262144 bytes of executable code"},
      {"place-data " + in("graph.json") + " --size 16 --tile 64", 2,
       "--tile 64 is not a tile of the 64-tile schedule"},
      {"profile-steps " + in("graph.json") + " " + out("ex4/programs.json") +
           " --granularity phase",
       2, "ex4/programs.json: program of tile 0: "},
      {"decode-profile " + in("profile-layout.json") + " " + out("short.bin") +
           " --clock-hz 1 -o " + out("r.json"),
       1, "quarn: profile output offset exceeds host result"},
      {"decode-profile " + in("profile-layout.json") + " " + in("result.bin") +
           " --clock-hz 0 -o " + out("r.json") + " --trace " + out("t.json"),
       2, "quarn: --trace needs a --clock-hz above 0"},
      {"memory-profile " + in("graph.json") + " --svg " + out("m.svg") + " --tiles 3-1", 2,
       "quarn: --tiles: tile range \"3-1\" ends before it starts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome result = run(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
}

// The diff's exit status: 0, 1 when the total grew by more than --fail-above allows, 2 for
// reports of different programs or a broken report, which the summary refuses too.
TEST_F(QuarnCommand, ProfileDiffExitsByHowTheTotalGrew) {
  const std::string decode = "decode-profile " + in("profile-layout.json") + " " +
                             in("result.bin") + " --clock-hz 1850000000 -o ";
  ASSERT_EQ(run(decode + out("before.json")).status, 0);
  ASSERT_EQ(run("example " + out("ex2") + " --tiles 64 --layers 2").status, 0);
  ASSERT_EQ(run("decode-profile " + out("ex2/profile-layout.json") + " " + out("ex2/result.bin") +
                " --clock-hz 1850000000 -o " + out("other.json"))
                .status,
            0);
  auto report = quarn_io::read_profile_report(out("before.json"));
  ASSERT_TRUE(report) << report.error();
  std::uint64_t total = 0;
  for (const auto& tile : report->tiles) {
    for (const auto& sample : tile.samples) {
      total += static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
    }
  }
  // One percent more cycles in one sample.
  report->tiles[1].samples[0].end_cycle += static_cast<std::uint32_t>(total / 100);
  ASSERT_TRUE(quarn_io::write_profile_report(out("after.json"), *report));
  report->tiles[1].physical_tile = report->tiles[0].physical_tile;
  ASSERT_TRUE(quarn_io::write_profile_report(out("twice.json"), *report));
  const std::string twice = std::to_string(report->tiles[0].physical_tile);

  struct Case {
    std::string arguments;
    int status;
    std::string says;  // part of stdout, or of stderr when the status is not 0
  };
  const std::vector<Case> cases = {
      {"profile-diff " + out("before.json") + " " + out("after.json") + " --fail-above 1.5", 0,
       "total cycles: "},
      {"profile-diff " + out("before.json") + " " + out("after.json") + " --fail-above 0.5", 1,
       "quarn: the total cycles grew by 1.00%, more than the 0.5% that --fail-above allows"},
      {"profile-diff " + out("after.json") + " " + out("before.json") + " --fail-above 0", 0,
       "(-0.99%)"},
      {"profile-diff " + out("before.json") + " " + out("other.json"), 2,
       "before.json and " + out("other.json") + " are not profiles of the same program: "},
      {"profile-diff " + out("twice.json") + " " + out("before.json"), 2,
       "twice.json: physical tile " + twice + " is named twice, by tiles 0 and 1 of the report"},
      {"profile-summary " + out("twice.json"), 2,
       "twice.json: physical tile " + twice + " is named twice, by tiles 0 and 1 of the report"},
      {"profile-summary " + out("before.json") + " --by layer", 2, "--by"},
      {"profile-diff " + out("before.json") + " " + out("after.json") + " --fail-above -1", 2,
       "--fail-above"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome result = run(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    const std::string& text = c.status == 0 ? result.out : result.err;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
  const Outcome json =
      run("profile-diff " + out("before.json") + " " + out("after.json") + " --json");
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\n  \"format\": \"quarn.profile-diff\",\n  \"version\": 1,\n", 0), 0U);
}

}  // namespace
