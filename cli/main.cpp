// quarn: plans from files. Each subcommand reads the compiler's output or an earlier result,
// calls one planner and writes its answer; see `quarn --help` and `quarn SUBCOMMAND --help`.

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "command.hpp"
#include "quarn/io/error.hpp"
#include "quarn/ops/output_files.hpp"
#include "quarn/runtime/threads.hpp"

namespace {

// The names of the subcommands, in the order --help lists them.
std::string subcommand_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

int main(int argc, char** argv) {
  quarn_ops::install_signal_handlers();
  quarn_runtime::tune_allocator_for_threads();
  CLI::App app("quarn: the Quarn runtime's planning core, from files", "quarn");
  app.set_version_flag("--version", "quarn " QUARN_VERSION);
  app.require_subcommand(1);
  // CLI11's usage messages quote the arguments: show their control bytes escaped, as every
  // message of quarn's own does.
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    const std::string what = error.what();
    return quarn_io::printable_text(what) +
           CLI::FailureMessage::simple(failed, error).substr(what.size());
  });
  app.fallthrough();
  quarn_cli::GlobalOptions global;
  app.add_flag("-q,--quiet", global.quiet, "Show no progress on stderr");
  quarn_cli::add_option(app, quarn_ops::option::THREADS, global.threads);

  int status = quarn_cli::EXIT_DONE;
  const quarn_cli::Context context{.app = app, .global = global, .status = status};
  quarn_cli::add_relocate(context);
  quarn_cli::add_place_executables(context);
  quarn_cli::add_place_data(context);
  quarn_cli::add_validate(context);
  quarn_cli::add_profile_steps(context);
  quarn_cli::add_decode_profile(context);
  quarn_cli::add_memory_profile(context);
  quarn_cli::add_profile_summary(context);
  quarn_cli::add_profile_diff(context);
  quarn_cli::add_plan_templates(context);
  quarn_cli::add_plan_runs(context);
  quarn_cli::add_quantize(context);
  quarn_cli::add_dequantize(context);
  quarn_cli::add_quantize_checkpoint(context);
  quarn_cli::add_dequantize_checkpoint(context);
  quarn_cli::add_example(context);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& success) {
    return app.exit(success);
  } catch (const CLI::RequiredError& error) {
    if (!app.get_subcommands().empty()) {
      app.exit(error);
      return quarn_cli::EXIT_INPUT;
    }
    // No subcommand: CLI11 kept the words it did not know, a mistyped subcommand first.
    const std::vector<std::string> unknown = app.remaining();
    return quarn_cli::report(
        quarn_cli::EXIT_INPUT,
        unknown.empty() ? fmt::format("a subcommand is required: {}", subcommand_names(app))
                        : fmt::format("unknown subcommand \"{}\"; the subcommands are {}",
                                      unknown.front(), subcommand_names(app)));
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return quarn_cli::EXIT_INPUT;
  } catch (const std::bad_alloc&) {
    // An input too large for this machine: the command stops, its output files untouched.
    return quarn_cli::report(quarn_cli::EXIT_INPUT,
                             fmt::format("out of memory while {}", quarn_ops::current_stage()));
  } catch (const std::exception& error) {
    // A broken precondition: the command stops, its output files untouched.
    return quarn_cli::report(quarn_cli::EXIT_PLANNING_FAILED, error.what());
  }
  return status;
}
