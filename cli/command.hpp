#pragma once

// What every subcommand of `quarn` shares: the exit statuses, how failures are reported, progress
// on a terminal, and the output stream ("-" or no file for stdout).

#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "quarn/io/error.hpp"
#include "quarn/io/number_text.hpp"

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

  void stage(std::string_view text);
  void done();

 private:
  bool enabled_;
  bool shown_ = false;
};

// Prints "quarn: {message}" on stderr and returns the status.
int report(ExitStatus status, std::string_view message);
// An input or output file error: its file, pointer and text on stderr, status 2.
int file_error(const quarn_io::Error& error);

// Writes to `path`, or to stdout for "-" or an empty path, through `write`; returns 0, or 2 with
// "quarn: {path}: cannot write file" when the file cannot be written.
int write_output(const std::filesystem::path& path,
                 const std::function<void(std::ostream&)>& write);
// Whether the output goes to stdout, so summaries must not.
[[nodiscard]] bool is_stdout(const std::filesystem::path& path);
// Writes a picture to `path` through `write`, as `write_output` does; a picture the writer refuses
// to draw is reported like a file error.
int write_picture(const std::filesystem::path& path,
                  const std::function<quarn_io::Result<void>(std::ostream&)>& write);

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
