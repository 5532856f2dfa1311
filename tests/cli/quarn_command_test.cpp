// Runs the installed-to-be `quarn` executable on a generated example: every subcommand, its exit
// status, and its output read back with the io readers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/files.hpp"
#include "quarn/io/npy.hpp"
#include "quarn/io/safetensors.hpp"

namespace {

namespace fs = std::filesystem;

// The result of one command: its exit status, or -1 when the shell did not exit normally (for
// example when a signal ended it), and what it wrote to stdout and stderr.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads the whole file byte for byte; a file that cannot be opened reads as the empty string, so a
// missing capture compares as "".
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so the file is truncated, written and closed before the next
// statement reads or runs anything.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The temporaries an interrupted or failed write would have left: hidden names in `directory`.
std::vector<std::string> temporaries(const fs::path& directory) {
  // Only names beginning with "." are collected; directory_iterator never yields "." or "..", so
  // an empty list means no hidden file is left in `directory`.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) names.push_back(name);
  }
  return names;
}

// Copies the bytes of `text` into a byte vector, the form the npy parser takes, so stdout captured
// as a string can be parsed like a file.
std::vector<std::byte> bytes_of(const std::string& text) {
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return {data, data + text.size()};
}

// A fixture shared by every test here: one temporary directory for the whole suite, an example
// generated into it once, and `run` to start the command.
class QuarnCommand : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps concurrent test processes from sharing one directory.
    dir_ = fs::temp_directory_path() / ("quarn_command_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // All tests read their inputs from this example of 64 tiles and 3 layers under "ex"; if it
    // cannot be generated the suite stops here.
    const Outcome example = run("example " + (dir_ / "ex").string() + " --tiles 64 --layers 3");
    ASSERT_EQ(example.status, 0) << example.err;
  }
  // Removes the directory with the example and every output the tests wrote into it.
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // `quarn` with `arguments` (already quoted as the shell needs), stdout and stderr captured;
  // `shell` runs first in the same shell (a `cd`, a `ulimit`), and `stdout_path` replaces the
  // capture.
  static Outcome run(const std::string& arguments, const std::string& shell = "",
                     const std::string& stdout_path = "") {
    // The default capture is one fixed file, overwritten by each run; a given `stdout_path` is not
    // read back, so `out` stays empty for such a run.
    const fs::path out = stdout_path.empty() ? dir_ / "stdout.txt" : fs::path(stdout_path);
    const fs::path err = dir_ / "stderr.txt";
    // Deleting the default capture first means an earlier command's stdout can never be read back
    // as this one's.
    fs::remove(dir_ / "stdout.txt");
    // `shell` is pasted in front unchanged, so it must end with "; " or " && ". stdin is /dev/null
    // and stderr a file, so the command sees no terminal on any of the three streams.
    const std::string command = shell + std::string(QUARN_EXECUTABLE) + " " + arguments + " >" +
                                out.string() + " 2>" + err.string() + " </dev/null";
    // std::system returns a wait status; WIFEXITED and WEXITSTATUS turn it into the exit code, and
    // anything else becomes -1.
    const int raw = std::system(command.c_str());
    return {.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1,
            .out = stdout_path.empty() ? slurp(out) : "",
            .err = slurp(err)};
  }
  // An empty directory `name` under the test directory.
  static fs::path fresh(const std::string& name) {
    // Removing first and recreating makes the directory empty even when an earlier test or case
    // wrote into it.
    const fs::path path = dir_ / name;
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
  }
  // `in` names a file of the generated example; `out` names a file directly in the test directory,
  // where commands write.
  static std::string in(const std::string& name) { return (dir_ / "ex" / name).string(); }
  static std::string out(const std::string& name) { return (dir_ / name).string(); }

  // Set once in SetUpTestSuite and read by every test; inline static so no definition outside the
  // class is needed.
  static inline fs::path dir_;
};

TEST_F(QuarnCommand, EverySubcommandRunsOnTheExampleAndItsOutputReadsBack) {
  struct Case {
    std::string arguments;
    std::string output;
    std::string says;  // part of what the command prints on stdout
  };
  // Order matters: decode-profile writes report.json before the summary and diff cases read it,
  // and quantize writes codes.npy and scales.npy before dequantize reads them.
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
      // The same profile on one worker thread.
      {"--threads 1 profile-steps " + in("graph.json") + " " + in("programs.json") +
           " --granularity step --regions " + in("regions.json") + " -o " + out("steps-1.json"),
       "steps-1.json", "profile steps on 64 tiles"},
      {"profile-steps " + in("graph.json") + " " + in("programs.json") +
           " --granularity graph -o " + out("no-steps.json"),
       "no-steps.json", "0 profile steps on 64 tiles"},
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
  // Each command must exit with 0, print nothing on stderr and show its expected phrase on stdout;
  // the first failing status stops the loop, since later cases read its output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome result = run(c.arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");  // stderr is no terminal: no progress
    EXPECT_NE(result.out.find(c.says), std::string::npos) << result.out;
  }

  // Each output is read back with the library's own readers, so a file the command writes but the
  // readers reject fails here.
  const auto relocated = quarn_io::read_relocation(out("relocated.json"));
  ASSERT_TRUE(relocated) << relocated.error();
  // The 320 records match the "moved 320 transient allocations" the relocate case printed.
  EXPECT_EQ(relocated->records.size(), 320U);
  EXPECT_TRUE(relocated->graph.schedule.validate_allocations());
  EXPECT_TRUE(quarn_io::read_executable_placement(out("exec.json")));
  EXPECT_TRUE(quarn_io::read_data_placement(out("data.json")));
  EXPECT_TRUE(quarn_io::read_profile_steps(out("steps.json")));
  // Byte-identical output with one worker thread: the number of threads must not change what
  // profile-steps writes.
  EXPECT_EQ(slurp(out("steps-1.json")), slurp(out("steps.json")));
  EXPECT_TRUE(quarn_io::read_profile_steps(out("no-steps.json")));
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
  // 256 by 512 is 131,072 values, and 131,072 / 32 = 4,096 blocks, the figures the quantize case
  // printed.
  EXPECT_EQ(codes->shape, (std::vector<std::uint64_t>{256, 512}));
  const auto values = quarn_io::read_npy<float>(out("values.npy"));
  ASSERT_TRUE(values) << values.error();
  // Dequantizing gives back an array of the same shape as the codes, as floats.
  EXPECT_EQ(values->shape, codes->shape);
}

// The example profiles every sixteenth tile: logical tiles 0, 16, 32 and 48.
TEST_F(QuarnCommand, DrawsTheTimelineAndTheMemoryMapOfTheSelectedTiles) {
  // "--tiles 0-16,40" selects tiles 0 to 16 and 40; of the profiled tiles 0, 16, 32 and 48, only 0
  // and 16 fall inside, so 16 must appear in the trace and 32 must not.
  const Outcome decoded =
      run("decode-profile " + in("profile-layout.json") + " " + in("result.bin") +
          " --clock-hz 1850000000 -o " + out("report2.json") + " --regions " + in("regions.json") +
          " --trace " + out("trace.json") + " --tiles 0-16,40");
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const std::string trace = slurp(out("trace.json"));
  // The trace must start with this exact object prefix, so the check is on position 0 and not
  // merely on containing it.
  EXPECT_EQ(trace.rfind(R"({"displayTimeUnit":"ns")", 0), 0U);
  EXPECT_NE(trace.find(R"("args":{"name":"tile 0016 (physical)"), std::string::npos);
  EXPECT_EQ(trace.find(R"("args":{"name":"tile 0032 (physical)"), std::string::npos);
  EXPECT_NE(trace.find(R"("cat":"region")"), std::string::npos);
  const auto report = quarn_io::read_profile_report(out("report2.json"));
  ASSERT_TRUE(report) << report.error();
  // The semantic region is expected as the last metadata entry of the first sample once --regions
  // is given.
  EXPECT_EQ(report->tiles.at(0).samples.at(0).step.metadata.back().name, "semantic_region");
  // The file ends with the closing brackets and a newline, so the trace is written to its end and
  // not cut off.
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
  // The HTML must contain the SVG from its "<svg" element on, that is the same drawing without the
  // XML prolog.
  EXPECT_NE(html.find(svg.substr(svg.find("<svg"))), std::string::npos);
}

TEST_F(QuarnCommand, HelpAndVersion) {
  // The empty subcommand asks for the top-level help, whose usage line is then "Usage: quarn "
  // followed by nothing.
  for (const std::string subcommand :
       {"", "relocate", "place-executables", "place-data", "validate", "profile-steps",
        "decode-profile", "memory-profile", "profile-summary", "profile-diff", "plan-templates",
        "plan-runs", "quantize", "dequantize", "example"}) {
    SCOPED_TRACE(subcommand);
    const Outcome help = run(subcommand + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: quarn " + subcommand), std::string::npos) << help.out;
  }
  // The help names exactly the words --granularity takes.
  EXPECT_NE(run("profile-steps --help").out.find("--granularity ENUM:graph|phase|step"),
            std::string::npos);
  const Outcome version = run("--version");
  EXPECT_EQ(version.status, 0);
  // QUARN_VERSION is pasted as a string literal, so the expected line is exactly "quarn", a space,
  // the version and a newline.
  EXPECT_EQ(version.out, "quarn " QUARN_VERSION "\n");
}

TEST_F(QuarnCommand, UsageAndInputErrorsExitWithTwoAndPlanningFailuresWithOne) {
  {
    // Programs of a deeper encoder contradict the graph: they run past its last phase.
    ASSERT_EQ(run("example " + out("ex4") + " --tiles 64 --layers 4").status, 0);
    std::string graph = slurp(in("graph.json"));
    const std::string tile_count = "\"tile_count\": 64";
    // 70000 is past 65535, the largest unsigned 16-bit value, so reading this graph must fail on
    // the tile count.
    graph.replace(graph.find(tile_count), tile_count.size(), "\"tile_count\": 70000");
    std::ofstream(out("broken.json")) << graph;
    // Sixteen bytes, too short for the result offset the profile layout names.
    std::ofstream(out("short.bin")) << "0123456789abcdef";
    // A reservation that reaches into the interleaved region, where relocation moves tensors.
    std::string reservations = slurp(in("reservations.json"));
    // Both strings are 7 characters long, so only the first reservation's end changes, from
    // 0x68000 to 0x90000.
    reservations.replace(reservations.find("0x68000"), 7, "0x90000");
    std::ofstream(out("far-reservations.json")) << reservations;
    // Regions that end after the first phase.
    std::ofstream(out("few-regions.json"))
        << R"({"format": "quarn.semantic-regions", "version": 1,)"
        << R"( "regions": [{"name": "embedding", "phases": [0, 1]}]})";
  }
  // The list every "missing" or "unknown subcommand" message must print, exactly in this order.
  const std::string subcommands =
      "relocate, place-executables, place-data, validate, profile-steps, decode-profile, "
      "memory-profile, profile-summary, profile-diff, plan-templates, plan-runs, quantize, "
      "dequantize, quantize-checkpoint, dequantize-checkpoint, example";
  const std::string decode = "decode-profile " + in("profile-layout.json") + " " +
                             in("result.bin") + " -o " + out("r.json");
  const std::string quantize =
      "quantize " + in("weights.npy") + " -o " + out("c.npy") + " --scales " + out("s.npy");
  // Writes c.npy and s.npy with blocks of 32, so the dequantize case with blocks of 64 meets 4096
  // scales for 131,072 / 64 = 2048 blocks.
  ASSERT_EQ(run(quantize + " --block-size 32").status, 0);
  struct Case {
    std::string arguments;
    int status;
    std::string says;  // part of stderr
  };
  // Status 2 is for usage and input errors, status 1 only for the planner's refusal of 0x40000 =
  // 262144 bytes of code; the messages show both limits of each number range.
  const std::vector<Case> cases = {
      {"", 2, "quarn: a subcommand is required: " + subcommands + "\n"},
      {"frobnicate", 2,
       "quarn: unknown subcommand \"frobnicate\"; the subcommands are " + subcommands + "\n"},
      {"validate", 2, "graph is required"},
      // Numbers are checked for sign and range, never wrapped or saturated; words are the
      // documented ones only.
      {decode + " --clock-hz -1", 2,
       "--clock-hz: -1 is not a number from 0 to 18446744073709551615"},
      {decode + " --clock-hz 18446744073709551616", 2,
       "--clock-hz: 18446744073709551616 is not a number from 0 to 18446744073709551615"},
      {quantize + " --block-size 0", 2, "--block-size: 0 is not a number from 1 to"},
      {quantize + " --block-size 18446744073709551616", 2,
       "--block-size: 18446744073709551616 is not a number from 1 to 18446744073709551615"},
      {"memory-profile " + in("graph.json") + " --top -1", 2,
       "--top: -1 is not a number from 0 to 18446744073709551615"},
      // The example is built in memory: its largest size is one that fits.
      {"example " + out("deep") + " --layers 101", 2,
       "--layers: 101 is not a number from 1 to 100"},
      {"place-data " + in("graph.json") + " --size 16 --alignment 0", 2,
       "--alignment: 0 is not a number from 1 to 2147483648"},
      {"place-data " + in("graph.json") + " --size 16 --alignment 3", 2,
       "--alignment: 3 is not a power of two"},
      {"place-data " + in("graph.json") + " --size 0", 2,
       "--size: 0 is not a number from 1 to 4294967295"},
      {"place-executables " + in("graph.json") + " --size 16 --runtime-end 0x100", 2,
       "--runtime-end: 0x100 is not a number from 0x58000 to 0xe8000"},
      {"place-executables " + in("graph.json") + " --size 16 --tile 65536", 2,
       "--tile: 65536 is not a number from 0 to 1471"},
      {"profile-steps " + in("graph.json") + " " + in("programs.json") + " --granularity epoch", 2,
       "--granularity: \"epoch\" is not one of graph|phase|step"},
      {"profile-steps " + in("graph.json") + " " + in("programs.json") + " --granularity 1", 2,
       "--granularity: \"1\" is not one of graph|phase|step"},
      {"profile-steps " + in("graph.json") + " " + in("programs.json") + " --granularity Phase", 2,
       "--granularity: \"Phase\" is not one of graph|phase|step"},
      {"relocate " + in("graph.json") + " --reservations " + out("far-reservations.json") + " -o " +
           out("moved.json"),
       2,
       "far-reservations.json: /reservations/0/1: [0x64000, 0x90000) is not inside the ordinary "
       "low region [0x4c000, 0x80000), the only region executables occupy\n"},
      {"validate " + out("missing.json"), 2, "missing.json"},
      {"validate " + out("broken.json"), 2,
       "broken.json: /schedule/tile_count: 70000 does not fit an unsigned 16-bit tile count"},
      {"quantize " + in("graph.json") + " --block-size 32 -o " + out("c.npy") + " --scales " +
           out("s.npy"),
       2, "graph.json: not a .npy file: wrong magic"},
      {"dequantize " + in("weights.npy") + " --scales " + in("weights.npy") +
           " --block-size 32 -o " + out("v.npy"),
       2, "weights.npy: unsupported dtype '<f4': expected '|u1' (uint8)"},
      // A refusal names the file the planner refused.
      {"place-executables " + in("graph.json") + " --size 0x40000", 1,
       "quarn: " + in("graph.json") +
           ": no common tile-memory interval can hold 262144 bytes of executable code"},
      {"place-data " + in("graph.json") + " --size 16 --tile 64", 2,
       "--tile 64 is not a tile of the 64-tile schedule"},
      // Inputs that contradict each other are input errors naming both files.
      {"profile-steps " + in("graph.json") + " " + out("ex4/programs.json") +
           " --granularity phase",
       2,
       "quarn: " + out("ex4/programs.json") + " does not fit " + in("graph.json") +
           ": program of tile 0: "},
      {"profile-steps " + in("graph.json") + " " + in("programs.json") +
           " --granularity phase --regions " + out("few-regions.json"),
       2,
       "quarn: " + out("few-regions.json") + " does not fit " + in("programs.json") +
           ": program of tile 0: profile phase 1 is outside the semantic regions"},
      {"decode-profile " + in("profile-layout.json") + " " + out("short.bin") +
           " --clock-hz 1 -o " + out("r.json"),
       2,
       "quarn: " + in("profile-layout.json") + " does not fit " + out("short.bin") +
           " (16 bytes): profile output offset exceeds host result"},
      {"dequantize " + out("c.npy") + " --scales " + out("s.npy") + " --block-size 64 -o " +
           out("v.npy"),
       2,
       "quarn: " + out("s.npy") + " does not fit " + out("c.npy") +
           ": F143 scale buffer holds 4096 entries for 2048 blocks"},
      {"memory-profile " + in("graph.json") + " -o /dev/full", 2,
       "quarn: /dev/full: cannot write file: No space left on device"},
      {"memory-profile " + in("graph.json") + " -o ''", 2,
       "quarn: -o: an empty path names no file"},
      {"decode-profile " + in("profile-layout.json") + " " + in("result.bin") +
           " --clock-hz 0 -o " + out("r.json") + " --trace " + out("t.json"),
       2, "quarn: --trace needs a --clock-hz above 0"},
      {"memory-profile " + in("graph.json") + " --svg " + out("m.svg") + " --tiles 3-1", 2,
       "quarn: --tiles: tile range \"3-1\" ends before it starts"},
  };
  // Only a part of stderr is compared, so a case fixes the words that matter and not the whole
  // message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome result = run(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
}

// What a file holds reaches stderr escaped, and numbers that a profile cannot hold are refused
// where the file gives them instead of wrapping.
TEST_F(QuarnCommand, BrokenInputsAreRefusedWithSafeMessages) {
  // One directory per test, emptied first, so the files below are always created anew.
  const fs::path dir = fresh("refusals");
  // Two links that name each other: opening either fails with the loop error the first case
  // expects.
  fs::create_symlink(dir / "loop-a", dir / "loop-b");
  fs::create_symlink(dir / "loop-b", dir / "loop-a");
  // Writes `text` to a file of the test directory and returns its path for the command line.
  const auto file = [&](const std::string& name, const std::string& text) {
    write_text(dir / name, text);
    return (dir / name).string();
  };
  // A graph file whose format string holds control characters, as JSON escapes; the command must
  // print them escaped as well.
  const std::string control =
      file("control.json", R"({"format": "\u001b]0;pwned\u0007", "version": 1})");
  // Wraps one step into a programs document with a single program for tile 0.
  const auto programs = [&](const std::string& name, const std::string& step) {
    return file(name, R"({"format": "quarn.lowered-programs", "version": 1, "programs": [)"
                      R"({"tile": 0, "steps": [)" +
                          step + "]}]}");
  };
  // The fields of a compute step apart from its phase, shared by the two compute cases below.
  const std::string command =
      R"("op": 0, "output": 2, "inputs": [], "output_address": "0x5c400", "input_addresses": [],)"
      R"( "arguments": [], "specialization": {"operation": "k", "shape": [], "worker_count": 1,)"
      R"( "role": "", "alignment": 4}, "metadata": {})";
  // 4294967303 is 2^32 + 7: a valid JSON number that does not fit 32 bits, so it must be refused,
  // not read as epoch 7.
  const std::string epoch =
      programs("epoch.json", R"({"exchange": {"phase": 1, "epoch": 4294967303, "row": []}})");
  // 4294967296 is 2^32, one past the largest 32-bit phase.
  const std::string wide_phase =
      programs("wide.json", R"({"compute": {"phase": 4294967296, )" + command + "}}");
  // A phase that fits 32 bits but lies past the schedule's last phase, so it is refused against
  // the graph instead.
  const std::string late_phase =
      programs("late.json", R"({"compute": {"phase": 100000, )" + command + "}}");
  // The common front of the profile-steps cases; the program file is appended last.
  const std::string profile =
      "profile-steps --granularity step -o " + out("p.json") + " " + in("graph.json") + " ";
  struct Case {
    std::string arguments;
    std::string says;
  };
  const Case cases[] = {
      {"validate " + (dir / "loop-a").string(), "Too many levels of symbolic links"},
      {"validate " + control, "quarn: " + control +
                                  R"(: /format: expected "quarn.executable-graph", found )"
                                  R"("\u001b]0;pwned\u0007")"},
      {profile + epoch, "quarn: " + epoch +
                            ": /programs/0/steps/0/exchange/epoch: 4294967303 does not fit the "
                            "unsigned 32-bit epoch number of a profile step"},
      {profile + wide_phase, "quarn: " + wide_phase +
                                 ": /programs/0/steps/0/compute/phase: 4294967296 does not fit "
                                 "the unsigned 32-bit phase number of a profile step"},
      {profile + late_phase, "quarn: " + late_phase + " does not fit " + in("graph.json") +
                                 ": program of tile 0: lowered phase 100000 is not a phase of "
                                 "the schedule"},
  };
  // Every broken input here is an input error, status 2, with no raw ESC byte anywhere in stderr.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome result = run(c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
  }
}

// Names from the inputs and CLI11's own usage messages reach the terminal with their control
// bytes escaped: no table, summary line or message prints a raw escape sequence.
TEST_F(QuarnCommand, NoOutputPrintsRawControlBytes) {
  const fs::path dir = fresh("control");
  // Writes a copy of `from` into the test directory with every occurrence of `what` replaced by
  // `with`, and returns the copy's path.
  const auto replaced = [&](const std::string& from, const std::string& name,
                            const std::string& what, const std::string& with) {
    std::string text = slurp(from);
    // The search restarts one byte after the last match, so each occurrence, including overlapping
    // ones, is replaced.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      text.replace(at, what.size(), with);
    }
    write_text(dir / name, text);
    return (dir / name).string();
  };
  // A fresh report in this test's directory, the input that the altered copy below is made from.
  ASSERT_EQ(run("decode-profile " + in("profile-layout.json") + " " + in("result.bin") +
                " --clock-hz 1000 -o " + (dir / "report.json").string())
                .status,
            0);
  // The kernel name becomes one with an ESC byte in it, written as a JSON escape.
  const std::string report = replaced((dir / "report.json").string(), "odd-report.json",
                                      R"("kernel": "gemm_f16")", R"("kernel": "gemm\u001b[2J")");
  // U+009B is a control character whose two-byte UTF-8 form is C2 9B, the sequence checked below.
  const std::string request = replaced(in("template-request.json"), "odd-request.json",
                                       R"("encoder_layer")", R"("layer\u009b2J")");
  // The first case lets the shell build a file name with an ESC byte in it; the file does not
  // exist, so the name shows up in an error message.
  const std::string cases[] = {
      R"x(validate "$(printf 'x\033[2J.json')")x",
      "profile-summary " + report + " --by kernel",
      "profile-diff " + (dir / "report.json").string() + " " + report,
      "plan-templates " + request + " " + in("programs.json") + " -o " +
          (dir / "plans.json").string(),
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments);
    const Outcome result = run(arguments);
    // Neither stream may hold the ESC byte or the UTF-8 form of U+009B.
    for (const std::string& shown : {result.out, result.err}) {
      EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
      EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << shown;
    }
    EXPECT_NE((result.out + result.err).find("\\u00"), std::string::npos)
        << result.out << result.err;
  }
}

// A command replaces its outputs only when it has written all of them: a refusal, an output that
// cannot be created, the file size limit and a failing stdout leave every previous output as it
// was, and no temporary beside it.
TEST_F(QuarnCommand, AFailedCommandLeavesEveryPreviousOutputAsItWas) {
  const std::string graph = in("graph.json");
  // Every case works in this directory, emptied before each case.
  const fs::path d = dir_ / "kept";
  struct Case {
    std::string arguments;
    int status;
    std::string says;
    std::vector<std::string> kept;
    // By default no shell prefix runs and stdout is captured.
    std::string shell = "";
    std::string stdout_path = "";
  };
  // The last case's "kept" list names every file the command would write, so a partial replacement
  // of any of them shows up.
  const std::vector<Case> cases = {
      {"place-executables " + graph + " --size 0x40000 -o " + (d / "exec.json").string(),
       1,
       "no common tile-memory interval",
       {"exec.json"}},
      // The second output cannot be created: the first is not replaced either.
      {"memory-profile " + graph + " -o " + (d / "memory.json").string() + " --svg " +
           (d / "missing" / "map.svg").string(),
       2,
       (d / "missing" / "map.svg").string() + ": cannot write file: No such file or directory",
       {"memory.json"}},
      {"quantize " + in("weights.npy") + " --block-size 32 -o " + (d / "codes.npy").string() +
           " --scales " + (d / "directory").string(),
       2,
       (d / "directory").string() + ": cannot write file: Is a directory",
       {"codes.npy"}},
      // Past the file size limit the write fails (SIGXFSZ is ignored) and says why.
      {"memory-profile " + graph + " -o " + (d / "memory.json").string() + " --svg " +
           (d / "map.svg").string(),
       2,
       (d / "memory.json").string() + ": cannot write file: File too large",
       {"memory.json", "map.svg"},
       "ulimit -f 64; "},
      // stdout is written after the files, which are not replaced when it fails.
      {"memory-profile " + graph + " --svg " + (d / "map.svg").string(),
       2,
       "quarn: cannot write to standard output: No space left on device",
       {"map.svg"},
       "",
       "/dev/full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Each case starts from an empty directory, so files left by an earlier case cannot make this
    // one pass.
    fresh("kept");
    // A directory named "directory", which the quantize case gives as its --scales output, so
    // opening it fails.
    fs::create_directory(d / "directory");
    // Each file to be kept gets text of its own, so a swap between two files would show as well.
    for (const auto& name : c.kept) write_text(d / name, "previous " + name);
    // The two optional members go in as a shell prefix and a stdout file; the last case sends
    // stdout to /dev/full, where writing fails.
    const Outcome result = run(c.arguments, c.shell, c.stdout_path);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    for (const auto& name : c.kept) EXPECT_EQ(slurp(d / name), "previous " + name) << name;
    // No hidden temporary may remain after any failure.
    EXPECT_EQ(temporaries(d), std::vector<std::string>{});
  }
}

// Inputs larger than memory: a huge result buffer is read only where its layout points, and an
// array that does not fit memory stops the command with exit 2, naming what it was doing, and no
// output. The address space is limited, so that a regression fails quickly instead of paging.
TEST_F(QuarnCommand, InputsLargerThanMemoryNeverAbort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  // Limits the command's address space; the shell prefix applies to the command it runs next.
  const std::string limit = "ulimit -v 1000000; ";
  const fs::path d = fresh("huge");
  fs::copy_file(in("result.bin"), d / "result.bin");
  // Extends the copy to 20 GiB; the new bytes are a hole and take no disk space.
  fs::resize_file(d / "result.bin", std::uint64_t{20} << 30);
  const std::string decode = "decode-profile --clock-hz 1000000 " + in("profile-layout.json") + " ";
  // The same decode of the unextended file is the baseline the huge run must reproduce.
  ASSERT_EQ(run(decode + in("result.bin") + " -o " + out("small-result.json")).status, 0);
  const Outcome huge =
      run(decode + (d / "result.bin").string() + " -o " + out("huge-result.json"), limit);
  ASSERT_EQ(huge.status, 0) << huge.err;
  // Same bytes of output for both: the command read only the parts of the 20 GiB file that the
  // layout points at.
  EXPECT_EQ(slurp(out("huge-result.json")), slurp(out("small-result.json")));

  // A header of 5 * 10^9 floats on a file of that size, all holes.
  const std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (5000000000,), }";
  // npy pads magic, version, length, header and newline to a multiple of 64: the header is 66
  // bytes, so 10 + 66 + 1 = 77, and 64 - 13 = 51 spaces make 128.
  const std::string padding(64 - (10 + header.size() + 1) % 64, ' ');
  // The npy magic and version, then the header length as two little-endian bytes: 66 + 51 + 1 =
  // 118 fits the low byte, so the high byte is 0.
  const std::string preamble = std::string("\x93NUMPY\x01\x00", 8) +
                               char((header.size() + padding.size() + 1) & 0xFF) + char(0);
  write_text(d / "huge.npy", preamble + header + padding + "\n");
  // 128 header bytes plus 5 * 10^9 floats of 4 bytes is 20 * 10^9 data bytes, all left as a hole.
  fs::resize_file(d / "huge.npy", 128 + std::uint64_t{20'000'000'000});
  const std::string huge_npy = (d / "huge.npy").string();
  const Outcome quantized =
      run("quantize " + huge_npy + " --block-size 32 -o " + (d / "codes.npy").string() +
              " --scales " + (d / "scales.npy").string(),
          limit);
  EXPECT_EQ(quantized.status, 2);
  // The whole of stderr is fixed: one line naming the file being read.
  EXPECT_EQ(quantized.err, "quarn: out of memory while reading " + huge_npy + "\n");
  // Neither output may be created when reading the input fails.
  EXPECT_FALSE(fs::exists(d / "codes.npy"));
  EXPECT_FALSE(fs::exists(d / "scales.npy"));
  EXPECT_EQ(temporaries(d), std::vector<std::string>{});
}

// A checkpoint larger than the address space the command may use: read and written window by
// window, its resident memory bounded whatever its size. The file is all holes: a header, a
// 2.5 GiB U8 tensor copied, then a 512 MiB bfloat16 tensor quantized (zeros code to zeros).
TEST_F(QuarnCommand, CheckpointsLargerThanMemoryAreQuantizedInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  const fs::path d = fresh("checkpoint");
  // 5 << 29 bytes is 2.5 GiB of U8 values, copied unchanged.
  constexpr std::uint64_t copied = std::uint64_t{5} << 29;
  // 256 << 20 values of two bytes each is 512 MiB of BF16; the shape below is 16384 by 16384.
  constexpr std::uint64_t weights = std::uint64_t{256} << 20;  // values
  std::string header = "{\"copied\":{\"dtype\":\"U8\",\"shape\":[" + std::to_string(copied) +
                       "],\"data_offsets\":[0," + std::to_string(copied) +
                       "]},\"w\":{\"dtype\":\"BF16\",\"shape\":[16384," +
                       std::to_string(weights / 16384) + "],\"data_offsets\":[" +
                       std::to_string(copied) + "," + std::to_string(copied + 2 * weights) + "]}}";
  // Pads the header with spaces to a multiple of 8; negating the unsigned size gives the missing
  // count, for example 203 needs 5 more for 208.
  header.append(-header.size() % 8, ' ');
  std::string prefix(8, '\0');
  // The safetensors prefix is the header length as an 8-byte little-endian number.
  for (std::size_t i = 0; i < 8; ++i)
    prefix[i] = static_cast<char>((header.size() >> (8 * i)) & 0xFF);
  write_text(d / "in.safetensors", prefix + header);
  // The file reaches its full size as a hole after the header: 8 + header + 2.5 GiB + 512 MiB.
  fs::resize_file(d / "in.safetensors", 8 + header.size() + copied + 2 * weights);

  // The child's own peak, not that of earlier commands.
  const std::string shell = "ulimit -v 1000000; exec " + std::string(QUARN_EXECUTABLE) +
                            " --quiet quantize-checkpoint " + (d / "in.safetensors").string() +
                            " -o " + (d / "out.safetensors").string() + " >/dev/null";
  const char* argv[] = {"/bin/sh", "-c", shell.c_str(), nullptr};
  pid_t pid = 0;
  // posix_spawn takes a non-const argv, hence the cast; the environment is passed on unchanged.
  ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  rusage usage{};
  // wait4 reaps this one child and fills in its resource usage, unlike std::system, whose use in
  // run gives no rusage of its own.
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // ru_maxrss is in KiB on Linux, so the bound is 256 MiB, well under the 3 GiB file.
  EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "peak resident KiB";
  // Records the measured peak as a property of the test in gtest's result output.
  RecordProperty("peak_resident_kib", std::to_string(usage.ru_maxrss));

  const auto written = quarn_io::read_safetensors_header(d / "out.safetensors");
  ASSERT_TRUE(written) << written.error().message();
  // The output holds the copied tensor, the codes and the scales, three tensors in that order.
  ASSERT_EQ(written->tensors.size(), 3U);
  EXPECT_EQ(written->tensors[0].end, copied);
  EXPECT_EQ(written->tensors[1].shape, (std::vector<std::uint64_t>{16384, weights / 16384}));
  // One scale per 32 values: 268,435,456 / 32 = 8,388,608 scales.
  EXPECT_EQ(written->tensors[2].shape, std::vector<std::uint64_t>{weights / 32});
  // The data adds up to the copied bytes, one byte per code and one byte per scale.
  EXPECT_EQ(written->data_size, copied + weights + weights / 32);
  EXPECT_EQ(temporaries(d), std::vector<std::string>{});
}

// A disk that fills up: the error says so, and the previous file stays whole. Mounting a small
// tmpfs needs root; elsewhere the file size limit above stands in for it.
TEST_F(QuarnCommand, AFullDiskLeavesThePreviousFileWhole) {
  const fs::path full = fresh("full");
  // Mounting needs privileges, so without them the test is skipped and not failed.
  if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a 64 KiB tmpfs at " << full << ": " << std::strerror(errno);
  }
  // The tmpfs has room for this small file but not for the memory profile that should replace it.
  write_text(full / "memory.json", "previous");
  const Outcome result =
      run("memory-profile " + in("graph.json") + " -o " + (full / "memory.json").string());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "quarn: " + (full / "memory.json").string() +
                            ": cannot write file: No space left on device\n");
  // The previous content stays whole after the failed write.
  EXPECT_EQ(slurp(full / "memory.json"), "previous");
  EXPECT_EQ(temporaries(full), std::vector<std::string>{});
  ::umount(full.c_str());
}

// A signal that ends the command while it writes removes its temporaries and ends it as the
// signal would: the previous file stays. stdout is written after every file, so once the pipe
// carries bytes, map.svg is complete in its temporary and the command waits on the pipe.
TEST_F(QuarnCommand, ATerminatingSignalLeavesThePreviousOutputAndNoTemporary) {
  // Every one of these signals terminates by default; SIGPIPE is raised by closing the read end of
  // the pipe, the others are sent with kill.
  for (const int signal :
       {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU}) {
    SCOPED_TRACE(strsignal(signal));
    const fs::path d = fresh("signal");
    write_text(d / "map.svg", "previous");

    // The command's stdout is a pipe that the test never reads, so its first bytes tell that the
    // map file is written.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the command, the pipe's write end becomes stdout and both original descriptors are
    // closed; stderr goes to /dev/null.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The command starts with every signal at its default action, whatever the test runner set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    // Every signal at its default action and none blocked, so each signal below ends the command
    // as it would by default.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> arguments = {QUARN_EXECUTABLE, "memory-profile", in("graph.json"),
                                          "--svg", (d / "map.svg").string()};
    // The argv pointers point into `arguments`, which must live until posix_spawn returns.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, QUARN_EXECUTABLE, &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe_fds[1]);

    pollfd readable{.fd = pipe_fds[0], .events = POLLIN, .revents = 0};
    // Waits up to two minutes for the first bytes on stdout; without them the command never
    // reached its stdout.
    ASSERT_EQ(::poll(&readable, 1, 120'000), 1) << "no output on stdout";
    // While stdout waits, exactly one temporary exists: the map's, not yet renamed over map.svg.
    EXPECT_EQ(temporaries(d).size(), 1U);
    // With no reader left, the command's next write to stdout raises SIGPIPE.
    if (signal == SIGPIPE) {
      ::close(pipe_fds[0]);
    } else {
      ::kill(pid, signal);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // For the other signals the read end stays open until the command has ended, so they are not
    // mixed with SIGPIPE.
    if (signal != SIGPIPE) ::close(pipe_fds[0]);
    // The command must end by the signal itself, not by an exit status.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    // The previous map stays and the temporary is gone, whichever signal ended the command.
    EXPECT_EQ(slurp(d / "map.svg"), "previous");
    EXPECT_EQ(temporaries(d), std::vector<std::string>{});
  }
}

// Outputs that would replace an input, or each other, are refused before anything is read or
// written: symbolic links and ".." do not hide them, and a path that does not exist yet is
// compared as written.
TEST_F(QuarnCommand, OutputsThatNameAnInputOrEachOtherAreRefusedBeforeAnyWork) {
  const fs::path d = fresh("same");
  const fs::path graph = d / "graph.json";
  fs::copy_file(in("graph.json"), graph);
  // A link to the graph, used both as an output that resolves to the input and as an input.
  fs::create_symlink(graph, d / "link.json");
  write_text(d / "x", "previous");
  const std::string g = graph.string();
  const std::string x = (d / "x").string();
  const std::string relocate = "relocate " + g + " --reservations " + in("reservations.json");
  const std::string layout = in("profile-layout.json");
  struct Case {
    std::string arguments;
    std::string says;
  };
  // Every case names one file twice, through the same path, a link, "..", "." or "-"; the expected
  // message names both roles.
  const std::vector<Case> cases = {
      {relocate + " -o " + g, "-o " + g + " would overwrite the input graph " + g},
      {relocate + " -o " + (d / "link.json").string(), "would overwrite the input graph " + g},
      {relocate + " -o " + (d / ".." / "same" / "graph.json").string(),
       "would overwrite the input graph " + g},
      {"relocate " + (d / "link.json").string() + " --reservations " + in("reservations.json") +
           " -o " + g,
       "would overwrite the input graph"},
      {"quantize " + in("weights.npy") + " --block-size 32 -o " + x + " --scales " + x,
       "-o " + x + " and --scales " + x + " are the same file"},
      {"quantize " + in("weights.npy") + " --block-size 32 -o " + (d / "new.npy").string() +
           " --scales " + (d / "." / "new.npy").string(),
       "are the same file"},
      {"memory-profile " + g + " -o " + x + " --svg " + x, "-o " + x + " and --svg " + x},
      {"memory-profile " + g + " --svg " + x + " --html " + x, "--svg " + x + " and --html " + x},
      {"memory-profile " + g + " --svg -", "-o and --svg both write to standard output"},
      {"decode-profile " + layout + " " + in("result.bin") + " --clock-hz 1 -o " + x + " --trace " +
           layout,
       "--trace " + layout + " would overwrite the input layout " + layout},
      {"dequantize " + x + " --scales " + x + " --block-size 32 -o " + x,
       "-o " + x + " would overwrite the input codes " + x},
  };
  // The graph's bytes before the cases, compared after each one to show nothing replaced it.
  const std::string graph_bytes = slurp(graph);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome result = run(c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(slurp(graph), graph_bytes);
    EXPECT_EQ(slurp(d / "x"), "previous");
    // new.npy never existed, so "new.npy" and "./new.npy" are only the same file by their paths,
    // and no work must create it.
    EXPECT_FALSE(fs::exists(d / "new.npy"));
    EXPECT_EQ(temporaries(d), std::vector<std::string>{});
  }
  // Two outputs may share a device that discards what it is given.
  EXPECT_EQ(run("memory-profile " + g + " -o /dev/null --svg /dev/null").status, 0);
}

// "-" is stdout for every output, arrays included; the summary then stays off stdout, and no
// file named "-" appears. So is /dev/stdout when stdout is a file.
TEST_F(QuarnCommand, ADashWritesAnOutputToStdout) {
  const fs::path d = fresh("dash");
  // Relative outputs land in this test's directory, where a file named "-" would show up.
  const std::string cd = "cd " + d.string() + " && ";
  // Writes codes.npy and s.npy, which the dequantize case and the final comparison read.
  ASSERT_EQ(
      run("quantize " + in("weights.npy") + " --block-size 32 -o codes.npy --scales s.npy", cd)
          .status,
      0);
  struct Case {
    std::string arguments;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {"quantize " + in("weights.npy") + " --block-size 32 -o - --scales s.npy", "\x93NUMPY"},
      {"quantize " + in("weights.npy") + " --block-size 32 -o c.npy --scales -", "\x93NUMPY"},
      {"dequantize codes.npy --scales s.npy --block-size 32 -o -", "\x93NUMPY"},
      {"decode-profile " + in("profile-layout.json") + " " + in("result.bin") +
           " --clock-hz 1850000000 -o r.json --trace -",
       R"({"displayTimeUnit":"ns")"},
      {"memory-profile " + in("graph.json") + " -o m.json --svg -", "<?xml"},
      {"memory-profile " + in("graph.json") + " -o m.json --html -", "<!DOCTYPE html>"},
      {"place-data " + in("graph.json") + " --size 16 -o -", R"({
  "format": "quarn.data-placement")"},
      {"place-data " + in("graph.json") + " --size 16 -o /dev/stdout", R"({
  "format": "quarn.data-placement")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome result = run(c.arguments, cd);
    EXPECT_EQ(result.status, 0) << result.err;
    // Each case's stdout must start with the output's own format, npy magic, JSON, XML or HTML, at
    // byte 0 and not after a summary line.
    EXPECT_EQ(result.out.rfind(c.starts, 0), 0U) << result.out.substr(0, 80);
    EXPECT_FALSE(fs::exists(d / "-"));
  }
  const Outcome codes =
      run("quantize " + in("weights.npy") + " --block-size 32 -o - --scales s.npy", cd);
  // The codes on stdout equal, byte for byte, the file the same command wrote before.
  EXPECT_EQ(codes.out, slurp(d / "codes.npy"));
  // The captured stdout must also parse as a whole npy array.
  EXPECT_TRUE(quarn_io::parse_npy<std::uint8_t>(bytes_of(codes.out), "stdout"));
}

// A file is replaced where it lies: through a symbolic link, keeping its permissions.
TEST_F(QuarnCommand, AReplacedFileKeepsItsLinkAndPermissions) {
  const fs::path d = fresh("replace");
  write_text(d / "real.json", "previous");
  // Owner read and write, group read: permissions that must survive the replacement.
  fs::permissions(d / "real.json",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A relative link target, resolved in the link's directory.
  fs::create_symlink("real.json", d / "link.json");
  const Outcome result =
      run("place-data " + in("graph.json") + " --size 16 -o " + (d / "link.json").string());
  ASSERT_EQ(result.status, 0) << result.err;
  // The link is still a link and the file it names now holds the placement.
  EXPECT_TRUE(fs::is_symlink(d / "link.json"));
  EXPECT_TRUE(quarn_io::read_data_placement(d / "real.json"));
  EXPECT_EQ(fs::status(d / "real.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A link to a file that does not exist yet, through a second link: the file is created where
  // the chain ends and both links stay.
  fs::create_directories(d / "sub");
  // A chain of two relative links, dangling.json to sub/hop.json to new.json, the last resolved in
  // sub, so the file lands at sub/new.json.
  fs::create_symlink("sub/hop.json", d / "dangling.json");
  fs::create_symlink("new.json", d / "sub" / "hop.json");
  const Outcome created =
      run("place-data " + in("graph.json") + " --size 16 -o " + (d / "dangling.json").string());
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_TRUE(fs::is_symlink(d / "dangling.json"));
  EXPECT_TRUE(fs::is_symlink(d / "sub" / "hop.json"));
  EXPECT_TRUE(quarn_io::read_data_placement(d / "sub" / "new.json"));
  // No temporary remains in sub, the directory where the chain ends.
  EXPECT_EQ(temporaries(d / "sub"), std::vector<std::string>{});
}

// Every subcommand that reads a graph refuses one of more tiles than the device with the same
// input error, and takes one of exactly as many.
TEST_F(QuarnCommand, EverySubcommandRefusesAScheduleOfMoreTilesThanTheDevice) {
  std::string graph = slurp(in("graph.json"));
  const std::string tile_count = "\"tile_count\": 64";
  const auto at = graph.find(tile_count);
  ASSERT_NE(at, std::string::npos);
  // The copy leaves `graph` unchanged, so the second replacement finds "tile_count" at the same
  // offset `at`.
  write_text(out("1472.json"),
             std::string(graph).replace(at, tile_count.size(), "\"tile_count\": 1472"));
  // This replacement changes `graph` itself; it is not used again afterwards.
  write_text(out("1473.json"), graph.replace(at, tile_count.size(), "\"tile_count\": 1473"));
  const std::string big = out("1473.json");
  const std::string output = " -o " + out("unused.json");
  // Each subcommand that reads a graph must fail with the same whole message and create no output.
  for (const std::string& arguments :
       {"validate " + big,
        "relocate " + big + " --reservations " + in("reservations.json") + output,
        "place-executables " + big + " --size 16" + output,
        "place-data " + big + " --size 16" + output,
        "profile-steps " + big + " " + in("programs.json") + " --granularity phase" + output,
        "memory-profile " + big + output}) {
    SCOPED_TRACE(arguments);
    const Outcome result = run(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "quarn: " + big +
                              ": /schedule/tile_count: 1473 is more than the 1472 tiles of the "
                              "device\n");
    EXPECT_FALSE(fs::exists(out("unused.json")));
  }
  // 1472 tiles, exactly as many as the device, are accepted and printed with a digit separator.
  const Outcome full = run("place-data " + out("1472.json") + " --size 16 -o " + out("d.json"));
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_NE(full.out.find("placed on 1,472 tiles"), std::string::npos) << full.out;
}

// The diff's exit status: 0, 1 when the total grew by more than --fail-above allows, 2 for
// reports of different programs or a broken report, which the summary refuses too.
TEST_F(QuarnCommand, ProfileDiffExitsByHowTheTotalGrew) {
  const std::string decode = "decode-profile " + in("profile-layout.json") + " " +
                             in("result.bin") + " --clock-hz 1850000000 -o ";
  ASSERT_EQ(run(decode + out("before.json")).status, 0);
  // An example of 2 layers, a different program from the 3-layer one, for the "not the same
  // program" case.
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
      // The difference is taken in 32 bits, so a sample whose counter wrapped past 2^32 still
      // counts its true length.
      total += static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
    }
  }
  // One percent more cycles in one sample.
  report->tiles[1].samples[0].end_cycle += static_cast<std::uint32_t>(total / 100);
  ASSERT_TRUE(quarn_io::write_profile_report(out("after.json"), *report));
  // Tile 1 takes tile 0's physical tile, so twice.json names one physical tile twice.
  report->tiles[1].physical_tile = report->tiles[0].physical_tile;
  ASSERT_TRUE(quarn_io::write_profile_report(out("twice.json"), *report));
  // The physical tile's number as it appears in the expected message.
  const std::string twice = std::to_string(report->tiles[0].physical_tile);

  struct Case {
    std::string arguments;
    int status;
    std::string says;  // part of stdout, or of stderr when the status is not 0
  };
  // Going back from after to before gives 1 / 1.01 - 1, about -0.99%, which --fail-above 0 allows
  // since the total fell.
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
    // A case that exits with 0 is checked on stdout, any other on stderr.
    const std::string& text = c.status == 0 ? result.out : result.err;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
  const Outcome json =
      run("profile-diff " + out("before.json") + " " + out("after.json") + " --json");
  ASSERT_EQ(json.status, 0) << json.err;
  // The JSON diff must start with this exact header, format and version 2 included.
  EXPECT_EQ(json.out.rfind("{\n  \"format\": \"quarn.profile-diff\",\n  \"version\": 2,\n", 0), 0U);
}

}  // namespace
