#pragma once

// What every subcommand of `quarn` shares: the exit statuses, how failures are reported, progress
// on a terminal, how numbers and words on the command line are read, and the graph every
// tile-memory planner reads.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/io/error.hpp"
#include "quarn/io/number_text.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_cli {

// 0: done; 1: the planner refused (its message on stderr); 2: usage or an input or output file.
enum ExitStatus : int {
  EXIT_DONE = 0,
  EXIT_PLANNING_FAILED = 1,
  EXIT_INPUT = 2,
};

struct GlobalOptions {
  bool quiet = false;
};

// Stage lines on stderr, only when stderr is a terminal and --quiet is not given; each stage
// overwrites the previous one and `done` clears the line.
class Progress {
 public:
  explicit Progress(const GlobalOptions& options);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  // Also remembered, shown or not, as what the command is doing (see `current_stage`).
  void stage(std::string_view text);
  void done();

 private:
  bool enabled_;
  bool shown_ = false;
};

// What the running command is doing, as its last progress stage named it: "decoding",
// "reading graph.json"; "starting" before the first stage.
[[nodiscard]] std::string_view current_stage() noexcept;

// Prints "quarn: {message}" on stderr, its control characters escaped, and returns the status.
int report(ExitStatus status, std::string_view message);
// An input or output file error: its file, pointer and text on stderr, status 2.
int file_error(const quarn_io::Error& error);
// A planner's refusal of what `file` holds: "{file}: {message}", status 1.
int refuse(const std::filesystem::path& file, std::string_view message);
// An input that contradicts the file it goes with: "{input} does not fit {companion}: {detail}",
// status 2.
int does_not_fit(const std::filesystem::path& input, std::string_view companion,
                 std::string_view detail);

// An executable graph whose schedule fits the device: more tiles than the vx40 has is an error at
// "/schedule/tile_count", as the reader reports a number out of range.
[[nodiscard]] quarn_io::Result<quarn_runtime::ExecutableGraph> read_graph(
    const std::filesystem::path& file);

// An unsigned number from `min` to `max`, in decimal or as 0x and hexadecimal digits, rewritten to
// decimal for CLI11 to convert: signs, other bases and values out of range are refused, never
// wrapped or saturated.
// `hex` shows the range in hexadecimal, as addresses are written.
[[nodiscard]] CLI::Validator unsigned_number(std::uint64_t min, std::uint64_t max,
                                             bool hex = false);
// A file that exists and is no directory. Where the system cannot tell (a loop of symbolic links,
// a directory it may not search), the message gives the system's reason.
[[nodiscard]] CLI::Validator existing_file();
// A check, after `unsigned_number`, that the number is a power of two.
[[nodiscard]] CLI::Validator power_of_two();
// Exactly one of `words` (case matters), handed to CLI11 as the number of its enumerator.
template <class Enum>
[[nodiscard]] CLI::Validator one_of(std::vector<std::pair<std::string, Enum>> words) {
  std::string names;
  for (const auto& [word, value] : words) names += (names.empty() ? "" : "|") + word;
  return CLI::Validator(
      [words = std::move(words), names](std::string& text) -> std::string {
        for (const auto& [word, value] : words) {
          if (text != word) continue;
          text = std::to_string(static_cast<std::uint64_t>(value));
          return {};
        }
        return "\"" + text + "\" is not one of " + names;
      },
      names);
}

// Subcommands add themselves to `app`; `status` receives the exit status of the one that ran.
struct Context {
  CLI::App& app;
  const GlobalOptions& global;
  int& status;
};

using quarn_io::grouped;

void add_relocate(Context context);
void add_place_executables(Context context);
void add_place_data(Context context);
void add_validate(Context context);
void add_profile_steps(Context context);
void add_decode_profile(Context context);
void add_memory_profile(Context context);
void add_profile_summary(Context context);
void add_profile_diff(Context context);
void add_plan_templates(Context context);
void add_plan_runs(Context context);
void add_quantize(Context context);
void add_dequantize(Context context);
void add_example(Context context);

}  // namespace quarn_cli
