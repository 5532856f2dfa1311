/*
 * Runs run() against a private catalogue of seven checks, and inspects its exit status and the
 * text it writes to separate out and err streams. Two checks pass; the other five fail in
 * different ways: a failed equality, a failed assertion, an explicit stop, an unwrapped error and
 * a thrown exception. The tests cover failures staying isolated, report order under several
 * threads, selection and listing by name, quiet mode, and rejection of bad arguments or an
 * unwritable listing stream.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "harness.hpp"

namespace quarn_selfcheck {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Atomic because bodies may run on several threads with --test-threads; it is shared by every
// test, so a test that counts must reset it first.
std::atomic<int> bodies_run{0};

const Check passes_first{"alpha::tests::passes", [] { ++bodies_run; }};
const Check fails_on_equality{"alpha::tests::fails_on_equality", [] {
                                ++bodies_run;
                                // The report prints both sides as lists, which
                                // ReportsTheMessageOfEachKindOfFailure matches as "left: [1, 2]"
                                // over "right: [1, 3]".
                                expect_eq(std::vector<int>{1, 2}, std::vector<int>{1, 3});
                              }};
const Check fails_on_condition{"beta::tests::fails_on_condition", [] {
                                 ++bodies_run;
                                 const double scaled = 241.0;
                                 // The failure message quotes the condition's source text, "scaled
                                 // <= 240.0".
                                 QUARN_ASSERT(scaled <= 240.0);
                               }};
const Check stops_explicitly{"beta::tests::stops", [] {
                               ++bodies_run;
                               stop("expected fused compute phase");
                             }};
const Check planner_error{"gamma::tests::planner_error", [] {
                            ++bodies_run;
                            // The local error type offers only message(), and that text is what
                            // the report must show for the unwrapped error.
                            struct PlannerError {
                              std::string message() const { return "no tile-memory gap"; }
                            };
                            unwrap(std::expected<int, PlannerError>(std::unexpect));
                          }};
const Check throws{"gamma::tests::throws", [] {
                     ++bodies_run;
                     throw std::runtime_error("boom");
                   }};
const Check passes_last{"gamma::tests::passes_too", [] { ++bodies_run; }};

// Reports follow the order of this array, whatever the thread count.
const std::array<const Check*, 7> CATALOGUE{
    &passes_first, &fails_on_equality, &fails_on_condition, &stops_explicitly, &planner_error,
    &throws,       &passes_last};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Collects the status and both streams from one run over CATALOGUE; args holds only options and
// filters, with no program name.
Outcome run_with(std::vector<std::string_view> args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(CATALOGUE, args, out, err);
  return {status, out.str(), err.str()};
}

// Drops trailing newlines, then keeps what follows the last remaining one: "x\nresult: 2 passed\n"
// gives "result: 2 passed". With no newline, rfind yields npos, npos + 1 wraps to 0, and the whole
// text is returned.
std::string last_line(const std::string& text) {
  const auto trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

// Every body runs even after earlier failures: 7 bodies, 2 passes and 5 failures, and any failure
// makes the status non-zero.
TEST(Harness, AFailingCheckFailsAloneAndTheRestStillRun) {
  bodies_run = 0;
  const auto [status, out, err] = run_with({"--test-threads", "3"});
  EXPECT_EQ(bodies_run, 7);
  EXPECT_NE(status, 0);
  EXPECT_EQ(last_line(out), "result: 2 passed, 5 failed");
  EXPECT_THAT(out, HasSubstr("check alpha::tests::passes ... ok"));
  EXPECT_THAT(out, HasSubstr("check gamma::tests::passes_too ... ok"));
  EXPECT_THAT(out, HasSubstr("check alpha::tests::fails_on_equality ... FAILED"));
}

TEST(Harness, ReportsTheMessageOfEachKindOfFailure) {
  const auto out = run_with({}).out;
  EXPECT_THAT(out, HasSubstr("  left: [1, 2]\n right: [1, 3]"));
  EXPECT_THAT(out, HasSubstr("assertion failed: scaled <= 240.0"));
  EXPECT_THAT(out, HasSubstr("expected fused compute phase"));
  EXPECT_THAT(out, HasSubstr("no tile-memory gap"));
  EXPECT_THAT(out, HasSubstr("boom"));
}

// Byte-equal output from one thread and from four shows that results come out in catalogue order,
// not in completion order.
TEST(Harness, ReportsInCatalogueOrderWhateverTheThreadCount) {
  EXPECT_EQ(run_with({"--test-threads=1"}).out, run_with({"--test-threads=4"}).out);
}

// In these cases a bare word selects names containing it, and --exact demands the whole name. Each
// --skip drops names containing its word and may be repeated. --list prints one "name: test" line
// per selected check and exits 0.
TEST(Harness, SelectsByFilterExactNameAndSkip) {
  struct Case {
    std::vector<std::string_view> args;
    std::string listing;
  };
  const Case cases[] = {
      {{"--list", "passes"}, "alpha::tests::passes: test\ngamma::tests::passes_too: test\n"},
      {{"--list", "--exact", "alpha::tests::passes"}, "alpha::tests::passes: test\n"},
      {{"--list", "--exact", "passes"}, ""},
      {{"--list", "beta", "--skip", "stops"}, "beta::tests::fails_on_condition: test\n"},
      {{"--list", "--skip", "alpha", "--skip", "gamma"},
       "beta::tests::fails_on_condition: test\nbeta::tests::stops: test\n"},
  };
  for (const auto& [args, listing] : cases) {
    const auto outcome = run_with(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, listing);
  }
}

// -q hides the per-check "check ..." lines but keeps the summary line; a failing selected check
// gives status 1.
TEST(Harness, ExitsZeroOnlyWhenEverySelectedCheckPasses) {
  const auto passing = run_with({"-q", "passes"});
  EXPECT_EQ(passing.status, 0);
  EXPECT_EQ(last_line(passing.out), "result: 2 passed, 0 failed");
  EXPECT_THAT(passing.out, Not(HasSubstr("check ")));
  EXPECT_EQ(run_with({"--exact", "beta::tests::stops"}).status, 1);
}

// An unknown option, --skip with no value, a thread count of zero and a non-numeric one each give
// status 2, an "error: " message on err and nothing on out.
TEST(Harness, RejectsACommandLineItCannotParse) {
  for (const auto& args :
       {std::vector<std::string_view>{"--bogus"}, std::vector<std::string_view>{"--skip"},
        std::vector<std::string_view>{"--test-threads", "0"},
        std::vector<std::string_view>{"--test-threads=x"}}) {
    const auto outcome = run_with(args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_THAT(outcome.err, HasSubstr("error: "));
    EXPECT_EQ(outcome.out, "");
  }
}

// With badbit set, writes to out fail, and run must report that with a non-zero status.
TEST(Harness, FailsAListingThatCannotBeWritten) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  std::ostringstream err;
  const std::vector<std::string_view> args{"--list"};
  EXPECT_NE(run(CATALOGUE, args, out, err), 0);
}

}  // namespace
}  // namespace quarn_selfcheck
