// Every record's reader and writer share one table of fields. These cases edit example files: a
// required field left out is named, at whatever depth and table position, and the kind of an
// allocation or the alternative of a sum type is checked like any other field; an optional field
// left out reads as empty and is left out again when the model is written.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>

#include "quarn/io/exchange_compute_runs_file.hpp"
#include "quarn/io/executable_graph_file.hpp"
#include "quarn/io/lowered_programs_file.hpp"
#include "quarn/io/memory_profile_file.hpp"
#include "quarn/io/placement_file.hpp"
#include "quarn/io/profile_layout_file.hpp"
#include "quarn/io/relocation_file.hpp"
#include "quarn/io/template_plans_file.hpp"
#include "tests/io/fixtures.hpp"

namespace {

using namespace quarn_io;

// Parses `text` as `file` and writes the model again: the written text, or the error message.
using Reread = std::string (*)(std::string_view text, std::string_view file);

template <auto Parse>
using ModelOf = std::remove_cvref_t<decltype(*Parse(std::string_view(), std::string_view()))>;

template <auto Parse, void (*Write)(std::ostream&, const ModelOf<Parse>&)>
std::string reread(std::string_view text, std::string_view file) {
  const auto model = Parse(text, file);
  if (!model) return model.error().message();
  std::ostringstream out;
  Write(out, *model);
  return out.str();
}

struct Edit {
  std::string_view example;
  Reread reread;
  std::string_view from;  // replaced by `to` at its first occurrence
  std::string_view to;
};

// The example with `edit` applied, or "" when `from` is not in it.
std::string edited(const Edit& edit) {
  auto text = quarn_io_test::slurp(quarn_io_test::example_path(edit.example));
  const auto at = text.find(edit.from);
  if (at == std::string::npos) return "";
  return text.replace(at, edit.from.size(), edit.to);
}

TEST(FieldTables, MissingRequiredFieldIsNamed) {
  const struct {
    Edit edit;
    std::string_view message;
  } cases[] = {
      {{"relocation.json", reread<parse_relocation, write_relocation>,
        ", \"new_start\": \"0x88000\"", ""},
       "relocation.json: /records/0: missing key \"new_start\""},
      {{"graph.json", reread<parse_executable_graph, write_executable_graph>, ", \"alignment\": 8}",
        "}"},
       "graph.json: /schedule/layouts/0: missing key \"alignment\""},
      {{"graph.json", reread<parse_executable_graph, write_executable_graph>, ", \"source\": 0",
        ""},
       "graph.json: /schedule/allocations/1: missing key \"source\""},
      {{"lowered-programs.json", reread<parse_lowered_programs, write_lowered_programs>,
        ", \"metadata\": {\"label\": \"layer 0\"}", ""},
       "lowered-programs.json: /programs/0/steps/0/compute: missing key \"metadata\""},
      {{"memory-profile.json", reread<parse_memory_profile, write_memory_profile>,
        ", \"live_until\": 2", ""},
       "memory-profile.json: /tiles/0/regions/0: missing key \"live_until\""},
      {{"profile-layout.json", reread<parse_profile_layout, write_profile_layout>,
        "\"physical_tile\": 64,", ""},
       "profile-layout.json: /tiles/1: missing key \"physical_tile\""},
      {{"template-plans.json", reread<parse_template_plans, write_template_plans>,
        "{\"slot\": 0, \"delta\": 512}", "{\"delta\": 512}"},
       "template-plans.json: /plans/0/patches/1/0: missing key \"slot\""},
      {{"template-plans.json", reread<parse_template_plans, write_template_plans>,
        "{\"exchange\": {\"sender_word_offset\": 1, \"sender_instruction\": {\"record\": 1}, "
        "\"plan_words\": [{\"index\": 1, \"value\": {\"record\": 2}}], \"plan_address\": "
        "{\"record\": 3}, \"active\": {\"constant\": 1}}}",
        "{}"},
       "template-plans.json: /plans/0/steps/1: expected exactly one key of \"exchange\", "
       "\"compute\" or \"idle\""},
      {{"exchange-compute-runs.json",
        reread<parse_exchange_compute_runs, write_exchange_compute_runs>,
        ",\n  \"end_cursor\": \"0x53008\"", ""},
       "exchange-compute-runs.json: /end_cursor: missing key \"end_cursor\""},
  };
  for (const auto& [edit, message] : cases) {
    SCOPED_TRACE(std::string(edit.example) + ": " + std::string(message));
    const auto text = edited(edit);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(edit.reread(text, edit.example), message);
  }
}

TEST(FieldTables, OptionalFieldLeftOutIsWrittenWithout) {
  const Edit cases[] = {
      {"memory-profile.json", reread<parse_memory_profile, write_memory_profile>, "\"tensor\": 0, ",
       ""},
      {"executable-placement.json", reread<parse_executable_placement, write_executable_placement>,
       "\n  \"common_base\": \"0x60000\",", ""},
      {"template-plans.json", reread<parse_template_plans, write_template_plans>,
       "\"sender_word_offset\": 1, ", ""},
  };
  for (const auto& edit : cases) {
    SCOPED_TRACE(std::string(edit.example) + ": without " + std::string(edit.from));
    const auto text = edited(edit);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(edit.reread(text, edit.example), text);
  }
}

}  // namespace
