// Broken files of every format: each case edits an example file and expects one exact message,
// naming the file and the JSON pointer of the offending value.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quarn/io/exchange_compute_runs_file.hpp"
#include "quarn/io/executable_graph_file.hpp"
#include "quarn/io/lowered_programs_file.hpp"
#include "quarn/io/memory_profile_file.hpp"
#include "quarn/io/placement_file.hpp"
#include "quarn/io/profile_layout_file.hpp"
#include "quarn/io/profile_report_file.hpp"
#include "quarn/io/profile_steps_file.hpp"
#include "quarn/io/relocation_file.hpp"
#include "quarn/io/reservations_file.hpp"
#include "quarn/io/semantic_regions_file.hpp"
#include "quarn/io/template_plans_file.hpp"
#include "tests/io/fixtures.hpp"

namespace {

// The message of parsing `text` as `file`, or "no error".
using Check = std::function<std::string(std::string_view text, std::string_view file)>;

// Turns a parse function given as a template argument into a Check, so that every file format fits
// one table. Success becomes "no error"; failure becomes the error's message.
template <auto Parse>
Check check() {
  return [](std::string_view text, std::string_view file) {
    const auto model = Parse(text, file);
    return model ? std::string("no error") : model.error().message();
  };
}

// One edit of an example file and the single message it must produce.
struct BrokenFile {
  // Names both the fixture to load and the file name passed to the parser, which starts every
  // message.
  std::string_view example;
  Check parse;
  std::string_view from;  // replaced by `to` at its first occurrence; empty: the whole text
  std::string_view to;
  // A std::string, because some expected messages are built by concatenation.
  std::string message;
};

TEST(BrokenFiles, EachNamesTheFileAndPointer) {
  using namespace quarn_io;
  // A key of 900 bytes. The message shows its first 64 bytes, then "(836 more bytes)", which is
  // 900 - 64.
  const std::string long_key = "\"" + std::string(900, 'k') + "\": 1, \"enabled\": true";
  // 4097 bytes, one past the 4096-byte limit on texts.
  const std::string long_role = "\"role\": \"" + std::string(4097, 'r') + "\"";
  const std::string long_label = "{\"" + std::string(4097, 'l') + "\": \"layer 0\"}";
  // 16385 bytes, one past the 16384-byte limit that applies to a kernel text.
  const std::string long_kernel = "\"kernel\": \"" + std::string(16385, 'g') + "\"";
  // 1 followed by 512 more entries makes 513 dimensions, so index 512 is the first past the limit.
  // Each entry is the largest 64-bit value, so only the count can fail.
  std::string long_shape = "\"shape\": [1";
  for (int i = 0; i < 512; ++i) long_shape += ", 18446744073709551615";
  long_shape += "]";
  // A profile format is read one way, as columns; its records are built from them.
  const auto layout = check<parse_columnar_profile_layout>();
  // The profile checks are built once and shared by every case of their format.
  const auto steps = check<parse_columnar_profile_steps>();
  const auto report = check<parse_columnar_profile_report>();
  const BrokenFile cases[] = {
      {"reservations.json", check<parse_reservations>(), "", "[1, 2]",
       "reservations.json: expected an object at the document root"},
      {"reservations.json", check<parse_reservations>(), "", "",
       "reservations.json: malformed JSON: Empty: no JSON found"},
      {"reservations.json", check<parse_reservations>(), "\"version\": 1", "\"version\": \"1\"",
       "reservations.json: /version: expected a version number, found a string"},
      {"reservations.json", check<parse_reservations>(), "\"format\": \"quarn.reservations\",", "",
       "reservations.json: /format: missing key \"format\""},
      {"reservations.json", check<parse_reservations>(), "\"0x64000\"]", "\"0x64100\"]",
       "reservations.json: /reservations/0/0: [0x5c000, 0x64100) is not aligned to 0x4000-byte "
       "elements"},
      {"reservations.json", check<parse_reservations>(), "\"0x68000\"]", "\"0x90000\"]",
       "reservations.json: /reservations/0/1: [0x64000, 0x90000) is not inside the ordinary low "
       "region [0x4c000, 0x80000), the only region executables occupy"},
      {"reservations.json", check<parse_reservations>(), ", [\"0x0\", \"0x0\"]", "",
       "reservations.json: /reservations/1: expected two reserved ranges, found 1"},
      {"reservations.json", check<parse_reservations>(), "[\"0x5c000\", \"0x60000\"]",
       "[\"0x60000\", \"0x5c000\"]",
       "reservations.json: /reservations/1/0: a range's end lies before its start"},
      {"lowered-programs.json", check<parse_lowered_programs>(), "\"tile\": 1", "\"tile\": 0",
       "lowered-programs.json: /programs/1: tile 0 has a second program"},
      {"lowered-programs.json", check<parse_lowered_programs>(), "[\"0x5c000\", \"0x5c100\"]",
       "[\"0x5c000\"]",
       "lowered-programs.json: /programs/0/steps/0/compute: 1 input addresses for 2 inputs"},
      {"lowered-programs.json", check<parse_lowered_programs>(), "\"idle_compute\"", "\"idle\"",
       "lowered-programs.json: /programs/1/steps/0/idle: unknown key \"idle\""},
      {"semantic-regions.json", check<parse_semantic_regions>(), "[1, 2]", "[1, 2, 3]",
       "semantic-regions.json: /regions/1/phases/2: a range has two bounds, [start, end)"},
      {"profile-layout.json", layout, "\"boundary_samples\": true", "\"boundary_samples\": 1",
       "profile-layout.json: /tiles/0/boundary_samples: expected a boolean, found a number"},
      {"profile-layout.json", layout, "\"kind\": \"compute\"", "\"kind\": \"Compute\"",
       "profile-layout.json: /tiles/0/steps/0/kind: expected one of \"exchange\", \"compute\", "
       "\"synchronization\", \"idle\", found \"Compute\""},
      {"profile-steps.json", steps, "[true, true]", "[true, true, false]",
       "profile-steps.json: /tiles/0/boundaries/1/2: a boundary is an [after_sync, after_step] "
       "pair"},
      {"profile-steps.json", steps, "[\"worker_count\", \"6\"]", "[\"worker_count\"]",
       "profile-steps.json: /tiles/0/steps/0/metadata/2: a metadata entry is a [name, value] "
       "pair"},
      {"profile-report.json", report, "\"start_cycle\": 100", "\"start_cycle\": 4294967296",
       "profile-report.json: /tiles/0/samples/0/start_cycle: 4294967296 does not fit an unsigned "
       "32-bit cycle count"},
      {"profile-layout.json", layout, "\"operation\": \"exchange\", ", "",
       "profile-layout.json: /tiles/0/steps/1: missing key \"operation\""},
      {"profile-steps.json", steps, "\"epoch\": 0, \"operation\": \"sync",
       "\"epoch\": 0, \"epoch\": 0, \"operation\": \"sync",
       "profile-steps.json: /tiles/0/steps/1/epoch: duplicate key \"epoch\""},
      {"profile-steps.json", steps, "\"local_index\": 1", "\"local_index\": -1",
       "profile-steps.json: /tiles/0/steps/1/local_index: -1 does not fit an unsigned 32-bit step "
       "index"},
      {"profile-steps.json", steps, "\"kernel\": \"\"", "\"kernel\": null",
       "profile-steps.json: /tiles/0/steps/1/kernel: expected a string, found null"},
      {"profile-steps.json", steps, "[\"active\", \"true\"]", "[\"active\", \"true\", \"x\"]",
       "profile-steps.json: /tiles/0/steps/1/metadata/0/2: a metadata entry is a [name, value] "
       "pair"},
      {"profile-report.json", report, ", \"start_cycle\": 100", "",
       "profile-report.json: /tiles/0/samples/0: missing key \"start_cycle\""},
      {"profile-report.json", report, "[\"layer\", \"0\"]", "[\"layer\", 0]",
       "profile-report.json: /tiles/0/samples/0/step/metadata/1/1: expected a string, found a "
       "number"},
      {"profile-report.json", report, "\"samples\": [", "\"samples\": [1, ",
       "profile-report.json: /tiles/0/samples/0: expected an object, found a number"},
      {"memory-profile.json", check<parse_memory_profile>(), "\"live_until\": 2",
       "\"live_until\": \"end\"",
       "memory-profile.json: /tiles/0/regions/0/live_until: expected an unsigned 64-bit phase "
       "number, found a string"},
      {"relocation.json", check<parse_relocation>(), "\"tile\": 0, \"old_start\"",
       "\"tile\": 5, \"old_start\"",
       "relocation.json: /records/0/tile: tile 5 is not a tile of the schedule (tile_count 2)"},
      {"relocation.json", check<parse_relocation>(), "{\"tile\": 0, \"address\"",
       "{\"tile\": 9, \"address\"",
       "relocation.json: /graph/initial_buffers/0/tile: tile 9 is not a tile of the schedule "
       "(tile_count 2)"},
      // The command writes no packed objects; the format still reads them.
      {"executable-placement.json", check<parse_executable_placement>(), "",
       R"({"format": "quarn.executable-placement", "version": 1, "runtime_end": "0x60000",
           "tiles": [{"tile": 0, "base": "0x64000", "packed": {
             "relocations": [["0x0", "0x64000"], ["0x0", "0x64100"]],
             "placed": [["0x64000", "0x64180"]], "elements": [["0x64000", "0x68000"]]}}]})",
       "executable-placement.json: /tiles/0/packed/relocations/1: 0x0 follows 0x0: relocations "
       "are in ascending order"},
      {"data-placement.json", check<parse_data_placement>(), "",
       R"({"format": "quarn.data-placement", "version": 1, "runtime_end": "0x60000",
           "tiles": [{"tile": 0, "packed": {"relocations": [["0x0", "0x5c400"]],
             "elements": [], "placed": [["0x5c400", "0x5c420"]]}}]})",
       "data-placement.json: /tiles/0/packed/elements: unknown key \"elements\""},
      {"template-plans.json", check<parse_template_plans>(), "{\"slot\": 0, \"delta\": 512}",
       "{\"slot\": 0, \"delta\": 512, \"word\": 3}",
       "template-plans.json: /plans/0/patches/1/0: expected exactly one key of \"word\" or "
       "\"delta\""},
      {"template-plans.json", check<parse_template_plans>(), "\"delta\": 512", "\"delta\": -40000",
       "template-plans.json: /plans/0/patches/1/0/delta: -40000 does not fit a signed 16-bit "
       "delta"},
      {"template-plans.json", check<parse_template_plans>(), ", \"0x53010\"]", "]",
       "template-plans.json: /plans/0/patch_addresses/0: expected 4 patch segment addresses, "
       "found 3"},
      {"template-plans.json", check<parse_template_plans>(), "\"active\": {\"constant\": 1}}",
       "\"active\": {\"constant\": 1}, \"phase\": 1}",
       "template-plans.json: /plans/0/steps/1/exchange/phase: unknown key \"phase\""},
      {"template-request.json", check<parse_template_request>(), "null", "false",
       "template-request.json: /plan_patches/0: expected an object, found a boolean"},
      {"exchange-compute-runs.json", check<parse_exchange_compute_runs>(), "\"0x60061\"",
       "\"0x6006g\"",
       "exchange-compute-runs.json: /runs/0/table_entries/1: \"0x6006g\" is not an address (a "
       "number or \"0x\" and hexadecimal digits)"},
      {"exchange-compute-runs-request.json", check<parse_exchange_compute_runs_request>(),
       "\"enabled\": true", "\"enabled\": true, \"enable\": true",
       "exchange-compute-runs-request.json: /enable: unknown key \"enable\""},
      // Texts from files have a length limit, and messages show them escaped and cut.
      {"lowered-programs.json", check<parse_lowered_programs>(), "\"role\": \"inner-block-0\"",
       long_role,
       "lowered-programs.json: /programs/0/steps/0/compute/specialization/role: a text of 4097 "
       "bytes is longer than the 4096 bytes a text may have"},
      {"lowered-programs.json", check<parse_lowered_programs>(), "{\"label\": \"layer 0\"}",
       long_label,
       "lowered-programs.json: /programs/0/steps/0/compute/metadata/" + std::string(64, 'l') +
           "...: a text of 4097 bytes is longer than the 4096 bytes a text may have"},
      // A kernel shape, which profile steps write as one text, has a dimension limit.
      {"lowered-programs.json", check<parse_lowered_programs>(), "\"shape\": [64, 64, 64]",
       long_shape,
       "lowered-programs.json: /programs/0/steps/0/compute/specialization/shape/512: more than the "
       "512 dimensions a list may have"},
      {"profile-steps.json", steps, "\"kernel\": \"\"", long_kernel,
       "profile-steps.json: /tiles/0/steps/1/kernel: a text of 16385 bytes is longer than the "
       "16384 bytes a text may have"},
      {"reservations.json", check<parse_reservations>(), "\"quarn.reservations\"",
       R"("\u001b[2J\u001b]0;pwned\u0007X\"\\")",
       R"(reservations.json: /format: expected "quarn.reservations", found "\u001b[2J\u001b]0;pwned\u0007X\"\\")"},
      {"exchange-compute-runs-request.json", check<parse_exchange_compute_runs_request>(),
       "\"enabled\": true", long_key,
       "exchange-compute-runs-request.json: /" + std::string(64, 'k') + "...: unknown key \"" +
           std::string(64, 'k') + "\"... (836 more bytes)"},
      {"profile-layout.json", layout, "\"kind\": \"compute\"", "\"kind\": \"\\u009b2J\"",
       R"(profile-layout.json: /tiles/0/steps/0/kind: expected one of "exchange", "compute", )"
       R"("synchronization", "idle", found "\u009b2J")"},
      // Invalid UTF-8 is placed at its first byte, columns counting bytes.
      {"reservations.json", check<parse_reservations>(), "quarn.reservations", "quarn.\xc3\xa9\xff",
       "reservations.json: malformed JSON at line 2, column 22: The input is not valid UTF-8"},
      // A UTF-8 byte order mark is skipped.
      {"reservations.json", check<parse_reservations>(), "{", "\xef\xbb\xbf{", "no error"},
  };
  // Each case is traced by its file and expected message, so a failure shows which edit produced
  // the text.
  for (const auto& broken : cases) {
    SCOPED_TRACE(std::string(broken.example) + ": " + std::string(broken.message));
    // Loads the unedited example file from the fixtures.
    auto text = quarn_io_test::slurp(quarn_io_test::example_path(broken.example));
    if (broken.from.empty()) {
      text = broken.to;
    } else {
      const auto at = text.find(broken.from);
      // If the fixture no longer contains the from text, the edit would do nothing; ASSERT stops
      // this case instead of checking the unedited file.
      ASSERT_NE(at, std::string::npos);
      // Only the first occurrence is replaced, so a from text must be unique enough to land on the
      // intended value.
      text.replace(at, broken.from.size(), broken.to);
    }
    // The text is parsed under the example's name, which is why every expected message starts with
    // that file name.
    EXPECT_EQ(broken.parse(text, broken.example), broken.message);
  }
}

}  // namespace
