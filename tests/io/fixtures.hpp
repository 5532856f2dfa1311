/*
 * Builds the in-memory models that the I/O tests compare against the example files, plus results
 * derived from them by the runtime's own functions. The core fixtures are the executable graph,
 * lowered programs, profile layout and report, and the template and runs requests; they are
 * literals kept consistent with one another. The memory profile, relocation, summary, diff and
 * profile steps are computed from those literals, so a change to the graph or report flows into
 * all of them. The two-layer graph and programs are instead read from docs/examples, and the
 * template plans and exchange-compute runs are planned from them; those fixtures need the example
 * files to exist and parse.
 */
#pragma once

// Small models that use every field of their file format, and the example files written from
// them under docs/examples/.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "quarn/io/exchange_compute_runs_file.hpp"
#include "quarn/io/executable_graph_file.hpp"
#include "quarn/io/lowered_programs_file.hpp"
#include "quarn/io/placement_file.hpp"
#include "quarn/io/profile_steps_file.hpp"
#include "quarn/io/relocation_file.hpp"
#include "quarn/io/template_plans_file.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"
#include "quarn/runtime/profile/memory_profile.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/runtime/profile/profile_diff.hpp"
#include "quarn/runtime/profile/profile_steps.hpp"
#include "quarn/runtime/profile/profile_summary.hpp"
#include "quarn/runtime/profile/semantic_regions.hpp"
#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "quarn/runtime/static_codegen/template_planning.hpp"

namespace quarn_io_test {

// QUARN_SOURCE_DIR is a compile-time macro, so the path resolves against the source tree whatever
// the test's working directory is.
inline std::filesystem::path example_path(std::string_view name) {
  return std::filesystem::path(QUARN_SOURCE_DIR) / "docs" / "examples" / name;
}

// Reads in binary mode so line endings come back byte for byte; a file that cannot be opened
// yields an empty string and raises no error.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two tiles, a compute and an exchange phase, every allocation kind, a resident tensor, initial
// buffers and bindings.
inline quarn_runtime::ExecutableGraph example_graph() {
  using namespace quarn_compiler;
  quarn_runtime::ExecutableGraph graph;
  auto& schedule = graph.schedule;
  schedule.tile_count = 2;
  // One layout per sharding used here; tensor 2 lives on tile 1 only and needs a wider alignment
  // of 32.
  schedule.layouts = {
      {.tensor = TensorId{0}, .tiles = {0, 1}, .sharding = Sharding::Rows, .alignment = 8},
      {.tensor = TensorId{1}, .tiles = {0, 1}, .sharding = Sharding::Replicated, .alignment = 8},
      {.tensor = TensorId{2}, .tiles = {1}, .sharding = Sharding::Columns, .alignment = 32}};
  // Phase 0 computes tensor 2 on tile 0 from tensors 0 and 1, and phase 1 exchanges. The two
  // transfers cover both states of the optional staging address. The label's embedded quotes and
  // space have to survive quoting when written.
  schedule.phases = {
      {Phase::Compute{.op = OpId{0},
                      .commands = {{.tile = 0,
                                    .output = TensorId{2},
                                    .inputs = {TensorId{0}, TensorId{1}},
                                    .arguments = {64, 3},
                                    .specialization = {.operation = "gemm_f16",
                                                       .shape = {64, 64, 64},
                                                       .worker_count = 6,
                                                       .role = "inner-block-0",
                                                       .alignment = 32},
                                    .metadata = {{"label", "layer 0 \"qkv\""}, {"layer", "0"}}}}}},
      {Phase::Exchange{.transfers = {{.source_tile = 0,
                                      .destination_tile = 1,
                                      .tensor = TensorId{2},
                                      .bytes = 256,
                                      .staging_address = 0x90000},
                                     {.source_tile = 1,
                                      .destination_tile = 0,
                                      .tensor = TensorId{1},
                                      .bytes = 64,
                                      .staging_address = std::nullopt}}}}};
  // Home of tensor 0 spans [0x5C000, 0x5C200) for 512 bytes; the alias of tensor 1 at 0x5C100, 64
  // bytes, lies inside it. The staging buffer's address equals the first transfer's staging
  // address, and its phase 1 is the exchange phase.
  schedule.allocations = {{.tensor = TensorId{0},
                           .tile = 0,
                           .address = 0x5C000,
                           .size = 512,
                           .live_from = 0,
                           .live_until = 2,
                           .kind = {AllocationKind::Home{}}},
                          {.tensor = TensorId{1},
                           .tile = 0,
                           .address = 0x5C100,
                           .size = 64,
                           .live_from = 0,
                           .live_until = 2,
                           .kind = {AllocationKind::HomeAlias{.source = TensorId{0}}}},
                          {.tensor = TensorId{2},
                           .tile = 1,
                           .address = 0x90000,
                           .size = 256,
                           .live_from = 1,
                           .live_until = 2,
                           .kind = {AllocationKind::ExchangeStaging{.phase = 1}}}};
  // Tile 0's peak is 512 + 64 = 576, the sum of its two allocations; tile 1's is the 256-byte
  // staging buffer.
  schedule.peak_sram = {{0, 576}, {1, 256}};
  // Placed at tensor 0's home address; the last word has all 32 bits set, so it tests the top of
  // the word range.
  graph.initial_buffers = {{.tile = 0, .address = 0x5C000, .words = {1, 2, 0xFFFFFFFF}}};
  // 2 × 16 f32 values are 128 bytes, split into two 64-byte slices at file offsets 0 and 64, one
  // per tile, both at 0x5C000.
  graph.host_inputs = {
      {.name = "input",
       .dtype = "f32",
       .shape = {2, 16},
       .slices = {{.tile = 0, .tile_address = 0x5C000, .file_offset = 0, .size = 64},
                  {.tile = 1, .tile_address = 0x5C000, .file_offset = 64, .size = 64}}}};
  // An output with no slices writes an empty list.
  graph.outputs = {{.name = "logits", .dtype = "f16", .shape = {16}, .slices = {}}};
  return graph;
}

// Tile 0 runs its compute command and then its exchange row. Tile 1 has no work in phase 0, so it
// gets an idle step, and then an exchange with an empty row. The input addresses repeat the home
// and alias addresses of tensors 0 and 1.
inline std::vector<quarn_compiler::LoweredTileProgram> example_lowered_programs() {
  using namespace quarn_compiler;
  LoweredTileProgram program{.tile = 0, .steps = {}};
  program.steps.push_back(
      {LoweredTileStep::Compute{LoweredComputeCommand{.op = OpId{0},
                                                      .phase = 0,
                                                      .output = TensorId{2},
                                                      .inputs = {TensorId{0}, TensorId{1}},
                                                      .output_address = 0x5C400,
                                                      .input_addresses = {0x5C000, 0x5C100},
                                                      .arguments = {64, 3},
                                                      .specialization = {.operation = "gemm_f16",
                                                                         .shape = {64, 64, 64},
                                                                         .worker_count = 6,
                                                                         .role = "inner-block-0",
                                                                         .alignment = 32},
                                                      .metadata = {{"label", "layer 0"}}}}});
  program.steps.push_back(
      {LoweredTileStep::Exchange{.phase = 1, .epoch = 0, .row = make_row({0x1234, 0x5678})}});
  LoweredTileProgram idle{.tile = 1, .steps = {}};
  idle.steps.push_back({LoweredTileStep::IdleCompute{.op = OpId{0}, .phase = 0}});
  idle.steps.push_back({LoweredTileStep::Exchange{.phase = 1, .epoch = 0, .row = make_row({})}});
  return {program, idle};
}

// The second entry ends with an empty range, {0, 0}, beside a non-empty one.
inline std::vector<quarn_runtime::ExecutableReservation> example_reservations() {
  return {{quarn::AddressRange{0x5C000, 0x64000}, quarn::AddressRange{0x64000, 0x68000}},
          {quarn::AddressRange{0x5C000, 0x60000}, quarn::AddressRange{0, 0}}};
}

// The two regions both list phase 1.
inline std::vector<quarn_runtime::StaticProfileRegion> example_semantic_regions() {
  return {{.name = "embedding", .phases = {0, 1}}, {.name = "encoder_layer_0", .phases = {1, 2}}};
}

// Index 0 gives the compute step with its kernel; any other index gives an exchange step with an
// empty kernel. The metadata repeats the key "layer", so writers and readers must keep duplicates.
// The layout and the report both build their steps here, so they agree.
inline quarn_package::ProfileStep example_step(std::uint32_t index) {
  return {.local_index = index,
          .phase = index,
          .epoch = 0,
          .operation = index == 0 ? "gemm_f16 (inner-block-0)" : "exchange",
          .kind = index == 0 ? quarn_package::ProfileStepKind::Compute
                             : quarn_package::ProfileStepKind::Exchange,
          .kernel = index == 0 ? "gemm_f16" : "",
          .metadata = {{"active", "true"}, {"layer", "0"}, {"layer", "1"}}};
}

// Tile 0 has two steps with boundary samples. Physical tile 64 has no steps, so the empty case is
// written too, and its physical number differs from its position in the list.
inline quarn_runtime::ProfileLayout example_profile_layout() {
  return {
      .output_offset = 4096,
      .tiles = {{.physical_tile = 0,
                 .file_offset = 0,
                 .steps = {example_step(0), example_step(1)},
                 .boundary_samples = true},
                {.physical_tile = 64, .file_offset = 12, .steps = {}, .boundary_samples = false}}};
}

// The example layout decoded from docs/examples/result.bin: the words 100, 1100 and 1350 at the
// profile area's start.
inline quarn_package::ProfileReport example_profile_report() {
  // Samples chain at shared boundaries: step 0 lasts 1100 − 100 = 1000 cycles and step 1 lasts
  // 1350 − 1100 = 250.
  return {
      .clock_hz = 1'850'000'000,
      .tiles = {{.physical_tile = 0,
                 .samples = {{.step = example_step(0), .start_cycle = 100, .end_cycle = 1100},
                             {.step = example_step(1), .start_cycle = 1100, .end_cycle = 1350}}},
                {.physical_tile = 64, .samples = {}}}};
}

// The summary of the example report.
inline quarn_runtime::ProfileSummary example_profile_summary() {
  // value() throws when summarizing fails, so a broken fixture stops the test instead of yielding
  // an empty summary.
  return quarn_runtime::summarize_profile(
             quarn_runtime::ColumnarProfileReport::from_records(example_profile_report()), 1)
      .value();
}

// The example report against the example layout decoded from docs/examples/result-after.bin, whose
// words 100, 1500 and 1650 make the compute step longer and the exchange shorter.
inline quarn_runtime::ProfileDiff example_profile_diff() {
  using quarn_runtime::ColumnarProfileReport;
  // The after report is a copy with only tile 0's cycles changed, so step identities match and
  // only durations differ.
  const auto before = example_profile_report();
  auto after = before;
  auto& samples = after.tiles[0].samples;
  // The compute end and exchange start move together to keep the boundary shared. This gives 1400
  // cycles instead of 1000, and 150 instead of 250.
  samples[0].end_cycle = 1500;
  samples[1].start_cycle = 1500;
  samples[1].end_cycle = 1650;
  return quarn_runtime::diff_profiles(ColumnarProfileReport::from_records(before),
                                      ColumnarProfileReport::from_records(after), 1)
      .value();
}

inline quarn_package::memory_profile::MemoryProfile example_memory_profile() {
  // Derived from the example graph's allocations, so it follows any change to them.
  return quarn_runtime::allocator_memory_profile(example_graph()).value();
}

inline quarn_io::Relocation example_relocation() {
  // The tensor moves with its alias, its initial buffer and its binding's slice on that tile.
  auto graph = example_graph();
  // The alias keeps its 0x100 offset from its home. The old end 0x5C200 is 0x5C000 plus the
  // 512-byte size.
  graph.schedule.allocations[0].address = 0x88000;
  graph.schedule.allocations[1].address = 0x88100;
  graph.initial_buffers[0].address = 0x88000;
  // Only slice 0 is on tile 0; slice 1 on tile 1 keeps 0x5C000.
  graph.host_inputs[0].slices[0].tile_address = 0x88000;
  return {.moved = 1,
          .records = {{.tensor = quarn_compiler::TensorId{0},
                       .tile = 0,
                       .old_start = 0x5C000,
                       .old_end = 0x5C200,
                       .new_start = 0x88000}},
          .graph = graph};
}

// Without --tile the command writes the common base alone.
inline quarn_io::ExecutablePlacement example_executable_placement() {
  // The runtime end and the common base are equal, and the tile list is empty.
  return {.runtime_end = 0x60000, .common_base = 0x60000, .tiles = {}};
}

inline quarn_io::DataPlacement example_data_placement() {
  // Both tiles share one base, and neither has a packed value.
  return {.runtime_end = 0x60000,
          .tiles = {{.tile = 0, .base = 0x4C018, .packed = std::nullopt},
                    {.tile = 1, .base = 0x4C018, .packed = std::nullopt}}};
}

// What profile-steps writes for the example graph and programs at phase granularity, tagged with
// the example's semantic regions.
inline quarn_io::ProfileStepsFile example_profile_steps() {
  // The granularity is stored in the file and reused for every tile's profile, so they cannot
  // disagree.
  quarn_io::ProfileStepsFile file{.granularity = quarn_runtime::ProfileGranularity::Phase,
                                  .tiles = {}};
  const auto graph = example_graph();
  // Programs are visited in vector order, tile 0 then tile 1, which is the order the tiles appear
  // in the file.
  for (const auto& program : example_lowered_programs()) {
    auto profile = quarn_runtime::profile_steps(graph.schedule, program, file.granularity);
    // Tagging failure means the fixtures contradict each other, so it throws logic_error rather
    // than writing an untagged file.
    if (!quarn_runtime::annotate_semantic_regions(profile.steps, example_semantic_regions())) {
      throw std::logic_error("the example regions do not tag the example profile");
    }
    file.tiles.push_back({.tile = program.tile, .profile = std::move(profile)});
  }
  return file;
}

inline quarn_io::TemplateRequest example_template_request() {
  // The two plan rows differ only in their last instruction. Only the second plan has a patch;
  // 0x60024 lies four bytes past its address 0x60020, matching word offset 1. The region repeats
  // over phases [0, 2) and [2, 4).
  return {.tile = 0,
          .plan_addresses = {0x60000, 0x60020},
          .plan_rows = {{0x1234, 0x5678}, {0x1234, 0x5679}},
          .plan_patches = {std::nullopt,
                           quarn_runtime::static_codegen::StaticPlanPatch{
                               .word_address = 0x60024, .word_offset = 1, .instruction = 0x5679}},
          .regions = {{.name = "encoder_layer", .phase_instances = {{0, 2}, {2, 4}}}},
          .cursor = 0x53000,
          .cyclic = true};
}

// A graph of two repeated layers on two tiles and its programs, read from their example files:
// the static code planners' examples run on them.
inline quarn_runtime::ExecutableGraph example_two_layer_graph() {
  // value() throws if the file is missing or malformed, so these fixtures depend on the example
  // files in the source tree.
  return quarn_io::read_executable_graph(example_path("two-layer-graph.json")).value();
}

inline std::vector<quarn_compiler::LoweredTileProgram> example_two_layer_programs() {
  return quarn_io::read_lowered_programs(example_path("two-layer-programs.json")).value();
}

// Returns the first program whose tile matches, by linear search; the reference points into
// programs, so that vector must outlive its use.
inline const quarn_compiler::LoweredTileProgram& program_of(
    const std::vector<quarn_compiler::LoweredTileProgram>& programs, std::uint16_t tile) {
  for (const auto& program : programs) {
    if (program.tile == tile) return program;
  }
  // A tile with no program is a fixture error, not a test result.
  throw std::logic_error("no example program for the tile");
}

// What plan-templates writes for the example request on the two-layer programs.
inline quarn_runtime::static_codegen::StaticTemplatePlans example_template_plans() {
  const auto request = example_template_request();
  const auto programs = example_two_layer_programs();
  // The returned reference is used within this call while programs is still alive.
  return quarn_runtime::static_codegen::plan_static_templates(
             program_of(programs, request.tile), request.plan_addresses, request.plan_rows,
             request.plan_patches, request.regions, request.cursor, request.cyclic)
      .value();
}

inline quarn_io::ExchangeComputeRunsRequest example_runs_request() {
  // Tile 1 with two plan addresses 0x20 apart and the same cursor as the template request.
  return {.tile = 1, .plan_addresses = {0x60040, 0x60060}, .cursor = 0x53000, .enabled = true};
}

// What plan-runs writes for the example request on the two-layer programs.
inline quarn_runtime::static_codegen::ExchangeComputeRuns example_runs() {
  const auto request = example_runs_request();
  const auto programs = example_two_layer_programs();
  // program_of throws if the two-layer programs lack tile 1.
  return quarn_runtime::static_codegen::plan_exchange_compute_runs(
             program_of(programs, request.tile), request.plan_addresses, request.cursor,
             request.enabled)
      .value();
}

}  // namespace quarn_io_test
