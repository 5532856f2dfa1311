/*
 * Runs the self-check catalogue from a command line. run parses the arguments into Options and
 * keeps the catalogue's checks that selected accepts. It then prints usage, lists those checks, or
 * hands them to run_all, which runs each one through run_one on worker threads and prints results
 * in catalogue order. Failure text comes from fail_at, which the header's assertions call: it
 * throws CheckFailure with the source position appended. run_one turns that, or any other
 * exception, into the message the final report prints.
 */
#include "harness.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace quarn_selfcheck {
namespace detail {

void fail_at(std::string message, const std::source_location& where) {
  std::string_view file = where.file_name();
  // Report paths from the project root rather than the build machine's absolute path.
  if (const auto root = file.rfind("/selfcheck/"); root != std::string_view::npos) {
    // rfind takes the last `/selfcheck/`, and root + 1 keeps the path from `selfcheck/` on, so
    // `/work/selfcheck/checks/a.cpp` becomes `selfcheck/checks/a.cpp`. A path without that part is
    // reported whole.
    file.remove_prefix(root + 1);
  }
  message += "\n  at ";
  message += file;
  message += ':';
  message += std::to_string(where.line());
  // The failure is thrown rather than returned, so a failed assertion stops the check's body at
  // once; run_one catches it.
  throw CheckFailure(std::move(message));
}

}  // namespace detail

namespace {

constexpr int EXIT_PASSED = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr std::string_view USAGE =
    "usage: quarn-selfcheck [OPTIONS] [FILTER...]\n"
    "\n"
    "Runs the catalogue of self-checks whose names contain any FILTER (all when none is given).\n"
    "\n"
    "  --exact              a FILTER or --skip matches only the whole name\n"
    "  --skip FILTER        leave out checks matching FILTER (repeatable)\n"
    "  --list               list the selected checks, one `NAME: test` line each\n"
    "  --test-threads N     run on N worker threads (default: hardware threads)\n"
    "  -q, --quiet          one character per check instead of one line\n"
    "  -h, --help           show this text\n";

struct Options {
  std::vector<std::string_view> filters;
  std::vector<std::string_view> skips;
  bool exact = false;
  bool list = false;
  bool quiet = false;
  bool help = false;
  unsigned threads = 0;  // 0: the machine's hardware threads
};

struct ParseError {
  std::string message;
};

// Rejects empty text, trailing characters such as `4x`, values too large for unsigned, and 0,
// which Options reserves for the hardware default.
std::expected<unsigned, ParseError> parse_thread_count(std::string_view text) {
  unsigned value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (status != std::errc{} || end != text.data() + text.size() || value == 0) {
    return std::unexpected(
        ParseError{"--test-threads needs a positive number, got `" + std::string(text) + "`"});
  }
  return value;
}

// Arguments are read left to right. Repeated flags are harmless, and a later --test-threads
// replaces an earlier one.
std::expected<Options, ParseError> parse(std::span<const std::string_view> args) {
  Options options;
  bool positional_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Takes the following argument as this option's value and moves i past it. So `--skip -q`
    // skips checks whose names contain `-q` instead of setting quiet.
    const auto next_value = [&]() -> std::expected<std::string_view, ParseError> {
      if (i + 1 >= args.size())
        return std::unexpected(ParseError{std::string(arg) + " needs a value"});
      return args[++i];
    };
    // The empty test comes first so that front() is never called on an empty argument. An empty
    // argument becomes a filter, and without --exact an empty filter matches every name. After
    // `--`, every argument is a filter, even one starting with `-`.
    if (positional_only || arg.empty() || arg.front() != '-') {
      options.filters.push_back(arg);
    } else if (arg == "--") {
      positional_only = true;
    } else if (arg == "--exact") {
      options.exact = true;
    } else if (arg == "--list") {
      options.list = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--skip") {
      auto value = next_value();
      if (!value) return std::unexpected(value.error());
      options.skips.push_back(*value);
    } else if (arg == "--test-threads" || arg.starts_with("--test-threads=")) {
      std::string_view text;
      if (arg == "--test-threads") {
        auto value = next_value();
        if (!value) return std::unexpected(value.error());
        text = *value;
      } else {
        // The `=` form takes the rest of the argument, so `--test-threads=` with nothing after it
        // fails in parse_thread_count.
        text = arg.substr(std::string_view("--test-threads=").size());
      }
      auto threads = parse_thread_count(text);
      if (!threads) return std::unexpected(threads.error());
      options.threads = *threads;
    } else {
      return std::unexpected(ParseError{"unrecognized option `" + std::string(arg) + "`"});
    }
  }
  return options;
}

// Without --exact, a filter matches any name that contains it; for example, `records` matches
// `static_codegen::tests::template_records_intern_repeated_instance_columns`.
bool matches(std::string_view name, std::string_view filter, bool exact) {
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

bool selected(std::string_view name, const Options& options) {
  const auto match = [&](std::string_view filter) { return matches(name, filter, options.exact); };
  // A skip wins over any filter. With no filters, every name that is not skipped is selected.
  if (std::ranges::any_of(options.skips, match)) return false;
  return options.filters.empty() || std::ranges::any_of(options.filters, match);
}

// Runs one body; the failure text, or nothing when it passed.
std::optional<std::string> run_one(const Check& check) {
  try {
    check.body();
    return std::nullopt;
  } catch (const CheckFailure& failure) {
    return failure.message();
  } catch (const std::exception& exception) {
    return std::string("check threw an exception: ") + exception.what();
  } catch (...) {
    return std::string("check threw an exception of unknown type");
  }
}

// Runs `checks` on worker threads and reports each result in catalogue order as soon as every
// earlier check has reported, so the report never depends on thread timing.
std::vector<std::optional<std::string>> run_all(const std::vector<const Check*>& checks,
                                                const Options& options, std::ostream& out) {
  // failures and done are indexed by position in `checks`. next_to_report is only read or changed
  // under the mutex, and next_to_run hands each index to exactly one worker.
  const std::size_t count = checks.size();
  std::vector<std::optional<std::string>> failures(count);
  std::vector<bool> done(count, false);
  std::size_t next_to_report = 0;
  std::atomic<std::size_t> next_to_run{0};
  std::mutex mutex;

  const auto worker = [&] {
    // Each worker claims the next unrun index until none are left. The check itself runs outside
    // the lock, so checks proceed in parallel.
    for (std::size_t index = next_to_run++; index < count; index = next_to_run++) {
      auto failure = run_one(*checks[index]);
      const std::scoped_lock lock(mutex);
      failures[index] = std::move(failure);
      done[index] = true;
      // Prints every finished result in a row from next_to_report on. If check 2 finishes before
      // check 1, nothing is printed until check 1 is done, and then both appear in order.
      for (; next_to_report < count && done[next_to_report]; ++next_to_report) {
        const bool passed = !failures[next_to_report];
        if (options.quiet) {
          out << (passed ? '.' : 'F');
        } else {
          out << "check " << checks[next_to_report]->name << " ... " << (passed ? "ok" : "FAILED")
              << '\n';
        }
      }
      out.flush();
    }
  };

  // 0 asks for the hardware thread count, and hardware_concurrency may itself report 0. The clamp
  // raises that to 1 and never starts more threads than there are checks, yet keeps one thread
  // when there are none.
  unsigned threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
  threads =
      static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1)));
  std::vector<std::jthread> pool;
  // The calling thread is one of the workers, so the pool starts one thread fewer.
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back(worker);
  worker();
  pool.clear();  // joins
  // Quiet mode writes no newline per check, so the row of characters is ended here.
  if (options.quiet && count != 0) out << '\n';
  return failures;
}

}  // namespace

int run(std::span<const Check* const> catalogue, std::span<const std::string_view> args,
        std::ostream& out, std::ostream& err) {
  // A parse error is reported before --help is honoured: the usage text then goes to err with
  // status 2.
  const auto options = parse(args);
  if (!options) {
    err << "error: " << options.error().message << "\n\n" << USAGE;
    return EXIT_USAGE;
  }
  if (options->help) {
    out << USAGE;
    return out ? EXIT_PASSED : EXIT_USAGE;
  }

  std::vector<const Check*> checks;
  for (const Check* check : catalogue) {
    if (selected(check->name, *options)) checks.push_back(check);
  }

  // --list prints the checks that survived filtering and runs none of them.
  if (options->list) {
    for (const Check* check : checks) out << check->name << ": test\n";
    out.flush();
    return out ? EXIT_PASSED : EXIT_USAGE;
  }

  out << "running " << checks.size() << (checks.size() == 1 ? " check\n" : " checks\n");
  const auto failures = run_all(checks, *options, out);

  std::size_t failed = 0;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (!failures[i]) continue;
    // The heading is printed once, before the first failure's message; the messages follow in
    // catalogue order.
    if (failed++ == 0) out << "\nfailures:\n";
    out << "\n---- " << checks[i]->name << " ----\n" << *failures[i] << '\n';
  }
  if (failed != 0) {
    out << "\nfailed checks:\n";
    for (std::size_t i = 0; i < checks.size(); ++i) {
      if (failures[i]) out << "    " << checks[i]->name << '\n';
    }
  }
  out << "\nresult: " << checks.size() - failed << " passed, " << failed << " failed\n";
  out.flush();
  return failed == 0 ? EXIT_PASSED : EXIT_FAILED;
}

}  // namespace quarn_selfcheck
