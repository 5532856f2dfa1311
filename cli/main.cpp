// quarn: plans from files. Each subcommand reads the compiler's output or an earlier result,
// calls one planner and writes its answer; see `quarn --help` and `quarn SUBCOMMAND --help`.

#include <CLI/CLI.hpp>

#include "command.hpp"

int main(int argc, char** argv) {
  CLI::App app("quarn: the Quarn runtime's planning core, from files", "quarn");
  app.set_version_flag("--version", "quarn " QUARN_VERSION);
  app.require_subcommand(1);
  app.fallthrough();
  quarn_cli::GlobalOptions global;
  app.add_flag("-q,--quiet", global.quiet, "Show no progress on stderr");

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
  quarn_cli::add_example(context);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& success) {
    return app.exit(success);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return quarn_cli::EXIT_INPUT;
  }
  return status;
}
