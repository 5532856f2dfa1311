#pragma once

// What every subcommand of `quarn` shares: the exit statuses, how failures are reported, and the
// command-line face of the operations' option declarations.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quarn/io/number_text.hpp"
#include "quarn/ops/error.hpp"
#include "quarn/ops/options.hpp"
#include "quarn/ops/progress.hpp"

namespace quarn_cli {

// 0: done; 1: the planner refused (its message on stderr); 2: usage or an input or output file.
enum ExitStatus : int {
  EXIT_DONE = 0,
  EXIT_PLANNING_FAILED = 1,
  EXIT_INPUT = 2,
};

struct GlobalOptions {
  bool quiet = false;
  // Worker threads: 0 for every hardware thread.
  std::uint64_t threads = 0;
};

// Progress of a subcommand: shown on a terminal unless --quiet.
class Progress : public quarn_ops::Progress {
 public:
  explicit Progress(const GlobalOptions& options) : quarn_ops::Progress(!options.quiet) {}
};

// Prints "quarn: {message}" on stderr, its control characters escaped, and returns the status.
int report(ExitStatus status, std::string_view message);
// An operation's error on stderr; returns the exit status of its kind.
int fail(const quarn_ops::Error& error);

// The check of a declared option's text: Unsigned options take decimal or 0x hexadecimal, handed on
// in decimal; Word options one of the words, handed on as the word's index; Percent options their
// decimal text, handed on as it is. Other kinds take any text.
[[nodiscard]] CLI::Validator declared_check(const quarn_ops::OptionSpec& spec);

// The command's option for a declared option: "--{name}" bound to `target`, with the declared help,
// check and default.
template <class T>
CLI::Option* add_option(CLI::App& command, const quarn_ops::OptionSpec& spec, T& target) {
  CLI::Option* option =
      command.add_option(quarn_ops::command_flag(spec), target, std::string(spec.help));
  option->transform(declared_check(spec));
  if (!spec.default_text.empty()) option->default_str(std::string(spec.default_text));
  return option;
}

// A file that exists and is no directory. Where the system cannot tell (a loop of symbolic links,
// a directory it may not search), the message gives the system's reason.
[[nodiscard]] CLI::Validator existing_file();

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
void add_quantize_checkpoint(Context context);
void add_dequantize_checkpoint(Context context);
void add_example(Context context);

}  // namespace quarn_cli
