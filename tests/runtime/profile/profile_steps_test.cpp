/*
 * Checks profile_steps, which turns one tile's lowered program into profile steps plus one
 * boundary per lowered step, and the single-step builders it uses for exchanges. At Step
 * granularity each lowered step gives one profile step, and an exchange gives a synchronization
 * step followed by an exchange step. At Phase granularity a phase's compute and idle runs merge,
 * and exchange steps drop their per-transfer entries; at Graph granularity nothing is profiled. A
 * boundary's after_sync and after_step flags mark which profile steps a lowered step ends.
 * Programs that contradict their schedule are refused alike by the check, by both profile_steps
 * overloads and by the multi-program tables.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "quarn/exchange.hpp"
#include "quarn/runtime/profile/profile_steps.hpp"
#include "quarn/runtime/profile/schedule_index.hpp"
#include "quarn_testing/generated_profiles.hpp"
#include "quarn_testing/lowered_steps.hpp"

namespace quarn_runtime {
namespace {

using quarn_compiler::KernelCommand;
using quarn_compiler::LoweredComputeCommand;
using quarn_compiler::LoweredTileProgram;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::OpId;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::TensorId;
using quarn_compiler::Transfer;
using quarn_package::ProfileStepKind;
using quarn_testing::exchange_step;
using quarn_testing::idle_step;
using Metadata = std::vector<quarn_package::ProfileMetadata>;
using Kinds = std::vector<ProfileStepKind>;

// A compute step of op `op` in `phase`, with operation "k" and role "r". In compute_phases, op p
// fits only phase p.
LoweredTileStep compute_step(std::uint64_t phase, std::uint64_t op = 0) {
  return {LoweredTileStep::Compute{LoweredComputeCommand{
      .op = OpId{op}, .phase = phase, .specialization = {.operation = "k", .role = "r"}}}};
}

// A command on `tile` whose role is always "role", so next-command texts read "<operation>
// (role)".
KernelCommand command_on(std::uint16_t tile, std::string operation,
                         std::map<std::string, std::string> metadata = {}) {
  return {.tile = tile,
          .specialization = {.operation = std::move(operation), .role = "role"},
          .metadata = std::move(metadata)};
}

// Phases 0..6 compute op p in phase p without commands, so any idle or exchange step of those
// phases is valid, and so is a compute step of op p in phase p.
Schedule compute_phases(std::size_t count) {
  Schedule schedule{.tile_count = 2};
  for (std::size_t p = 0; p < count; ++p)
    schedule.phases.push_back({Phase::Compute{.op = OpId{p}}});
  return schedule;
}

Kinds kinds_of(const ProfileSteps& profile) {
  Kinds kinds;
  for (const auto& step : profile.steps) kinds.push_back(step.kind);
  return kinds;
}

// There is one boundary per lowered step. NONE ends no profile step, STEP ends one, and BOTH ends
// a synchronization step and then the step after it.
const ProfileBoundary NONE{};
const ProfileBoundary STEP{.after_step = true};
const ProfileBoundary BOTH{.after_sync = true, .after_step = true};

TEST(ProfileSteps, GraphGranularityRaisesNoFlag) {
  const LoweredTileProgram program{.steps = {compute_step(0), exchange_step(1, 0), idle_step(2)}};
  // Graph granularity still returns one boundary per lowered step, all of them NONE.
  const auto profile = profile_steps(compute_phases(3), program, ProfileGranularity::Graph);
  EXPECT_TRUE(profile.steps.empty());
  EXPECT_EQ(profile.boundaries, (std::vector{NONE, NONE, NONE}));
}

TEST(ProfileSteps, StepGranularityProfilesEveryLoweredStep) {
  const LoweredTileProgram program{.steps = {compute_step(0), idle_step(1), exchange_step(2, 0)}};
  // Three lowered steps give four profile steps because the exchange adds a synchronization step
  // before itself. Local indices number the profile steps 0 to 3.
  const auto profile = profile_steps(compute_phases(3), program, ProfileGranularity::Step);
  EXPECT_EQ(kinds_of(profile),
            (Kinds{ProfileStepKind::Compute, ProfileStepKind::Idle,
                   ProfileStepKind::Synchronization, ProfileStepKind::Exchange}));
  // The compute and idle steps end one step each (STEP). The exchange ends its synchronization and
  // its own step (BOTH).
  EXPECT_EQ(profile.boundaries, (std::vector{STEP, STEP, BOTH}));
  for (std::uint32_t i = 0; i < profile.steps.size(); ++i)
    EXPECT_EQ(profile.steps[i].local_index, i);
}

TEST(ProfileSteps, PhaseGranularityMergesComputeRunsAndKeepsEpochsApart) {
  // Phase 4 becomes an exchange phase so the exchange steps fit; phases 5 and 6 compute ops 5 and
  // 6.
  Schedule schedule = compute_phases(7);
  schedule.phases[4] = {Phase::Exchange{}};
  // Phase 5's compute, idle, compute run becomes one step, closed by its last lowered step, and
  // phase 6's compute becomes another; the test expects Idle for both. The two phase-4 exchanges
  // land in epochs 0 and 1, and each keeps its own synchronization and exchange pair.
  const LoweredTileProgram program{.steps = {compute_step(5, 5), idle_step(5), compute_step(5, 5),
                                             compute_step(6, 6), exchange_step(4, 0),
                                             exchange_step(4, 1)}};
  const auto profile = profile_steps(schedule, program, ProfileGranularity::Phase);
  EXPECT_EQ(kinds_of(profile),
            (Kinds{ProfileStepKind::Idle, ProfileStepKind::Idle, ProfileStepKind::Synchronization,
                   ProfileStepKind::Exchange, ProfileStepKind::Synchronization,
                   ProfileStepKind::Exchange}));
  EXPECT_EQ(profile.boundaries, (std::vector{NONE, NONE, STEP, STEP, BOTH, BOTH}));
  EXPECT_EQ(profile.steps[3].epoch, 0U);
  EXPECT_EQ(profile.steps[5].epoch, 1U);
}

// The driver describes the program's own tile, and compacts exchange steps at Phase granularity
// only.
TEST(ProfileSteps, DescribesTheProgramsTileAndCompactsExchangesOnlyPerPhase) {
  // Phase 0 has two transfers among three tiles. Phase 1 computes op 3 with one command for tile 0
  // and one for tile 1.
  const Schedule schedule{
      .phases =
          {Phase{Phase::Exchange{
               .transfers =
                   {{.source_tile = 1, .destination_tile = 0, .tensor = TensorId{5}, .bytes = 100},
                    {.source_tile = 0,
                     .destination_tile = 2,
                     .tensor = TensorId{6},
                     .bytes = 28}}}},
           Phase{Phase::Compute{
               .op = OpId{3},
               .commands = {command_on(0, "other"),
                            command_on(1, "gemm", {{"label", "block"}, {"layer", "2"}})}}}},
      .tile_count = 3,
  };
  // In phase 0 tile 1 sends 100 bytes to tile 0 and receives nothing. Its phase-1 command is the
  // gemm one with label block and layer 2, so tile 0's "other" command is not used.
  const LoweredTileProgram program{
      .tile = 1,
      .steps = {exchange_step(0, 0),
                {LoweredTileStep::Compute{
                    LoweredComputeCommand{.op = OpId{3},
                                          .phase = 1,
                                          .specialization = {.operation = "gemm", .role = "role"},
                                          .metadata = {{"label", "block"}, {"layer", "2"}}}}}}};
  // The synchronization step carries activity plus the next command's kernel, role and layer, and
  // nothing else.
  const quarn_package::ProfileStep sync{
      .local_index = 0,
      .operation = "sync before exchange for gemm (role)",
      .kind = ProfileStepKind::Synchronization,
      .metadata = {
          {"active", "true"}, {"next_kernel", "gemm"}, {"next_role", "role"}, {"next_layer", "2"}}};
  const Metadata counters{{"active", "true"},
                          {"send_count", "1"},
                          {"receive_count", "0"},
                          {"send_bytes", "100"},
                          {"receive_bytes", "0"}};
  const Metadata next{{"next_kernel", "gemm"}, {"next_role", "role"}, {"next_layer", "2"}};
  auto exchange = quarn_package::ProfileStep{.local_index = 1,
                                             .operation = "exchange for gemm (role)",
                                             .kind = ProfileStepKind::Exchange,
                                             .metadata = counters};
  // Phase granularity keeps the counters and next-command entries but not the per-transfer send_0
  // entry that Step granularity lists between them.
  auto compact = exchange;
  compact.metadata.insert(compact.metadata.end(), next.begin(), next.end());
  exchange.metadata.push_back({"send_0", "tensor=5,destination_tile=0,bytes=100"});
  exchange.metadata.insert(exchange.metadata.end(), next.begin(), next.end());

  // Both compute steps take their operation from the command's label and their kernel from its
  // operation. Phase adds active_commands, while Step adds the command's alignment and output
  // details.
  const quarn_package::ProfileStep phase_step{.local_index = 2,
                                              .phase = 1,
                                              .operation = "block",
                                              .kind = ProfileStepKind::Compute,
                                              .kernel = "gemm",
                                              .metadata = {{"role", "role"},
                                                           {"shape", ""},
                                                           {"worker_count", "0"},
                                                           {"active_commands", "1"},
                                                           {"layer", "2"}}};
  const quarn_package::ProfileStep command_step{.local_index = 2,
                                                .phase = 1,
                                                .operation = "block",
                                                .kind = ProfileStepKind::Compute,
                                                .kernel = "gemm",
                                                .metadata = {{"role", "role"},
                                                             {"shape", ""},
                                                             {"worker_count", "0"},
                                                             {"alignment", "0"},
                                                             {"output_tensor", "0"},
                                                             {"output_address", "0x0"},
                                                             {"label", "block"},
                                                             {"layer", "2"}}};
  // The index is built once from the schedule and must answer the same as scanning the schedule.
  const ProfileScheduleIndex index(schedule);
  // Both granularities give the same boundaries: BOTH for the exchange and STEP for the compute
  // step.
  EXPECT_EQ(profile_steps(schedule, program, ProfileGranularity::Phase),
            (ProfileSteps{{sync, compact, phase_step}, {BOTH, STEP}}));
  EXPECT_EQ(profile_steps(index, program, ProfileGranularity::Phase),
            (ProfileSteps{{sync, compact, phase_step}, {BOTH, STEP}}));
  // Step granularity lists the transfer and the per-command compute details instead.
  EXPECT_EQ(profile_steps(schedule, program, ProfileGranularity::Step),
            (ProfileSteps{{sync, exchange, command_step}, {BOTH, STEP}}));
}

TEST(ProfileSteps, OnlyARowStartingWithTheSansZeroWordIsInactive) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> row;
    const char* active;
  };
  const Case cases[] = {
      {"empty row", {}, "true"},
      {"sans(0) first", {quarn_exchange::sans(0), 5}, "false"},
      {"other selector", {quarn_exchange::sans(1)}, "true"},
      {"sans(0) later", {7, quarn_exchange::sans(0)}, "true"},
  };
  for (const auto& [name, row, active] : cases) {
    SCOPED_TRACE(name);
    // The row is given to a single exchange step of phase 0.
    const LoweredTileProgram program{.steps = {exchange_step(0, 0, row)}};
    // Step granularity gives one synchronization step and one exchange step, and both are checked.
    const auto profile = profile_steps(compute_phases(1), program, ProfileGranularity::Step);
    // Activity is the first metadata entry of both the synchronization step and the exchange step.
    for (const auto& step : profile.steps) {
      EXPECT_EQ(step.metadata.front(), (quarn_package::ProfileMetadata{"active", active}));
    }
  }
}

TEST(ExchangeProfileStep, ListsSendsAndReceivesAndTheNextCommand) {
  // Tile 1 takes part in all four transfers of phase 0, including one to itself. Phase 1 has
  // commands for tiles 0 and 1 only.
  const Schedule schedule{
      .phases =
          {Phase{Phase::Exchange{
               .transfers =
                   {
                       {.source_tile = 1,
                        .destination_tile = 2,
                        .tensor = TensorId{5},
                        .bytes = 100},
                       {.source_tile = 0, .destination_tile = 1, .tensor = TensorId{6}, .bytes = 4},
                       {.source_tile = 1,
                        .destination_tile = 3,
                        .tensor = TensorId{7},
                        .bytes = 28},
                       {.source_tile = 1,
                        .destination_tile = 1,
                        .tensor = TensorId{8},
                        .bytes = 4294967295U},
                   }}},
           Phase{
               Phase::Compute{
                   .commands =
                       {
                           command_on(0, "other"),
                           command_on(1, "gemm", {{"label", "x"}, {"layer", "2"}, {"part", "b"}}),
                       }}}},
      .tile_count = 4,
  };
  // The arguments are tile 1, local index 3, phase 0, epoch 2 and active. Tile 1 sends tensors 5,
  // 7 and 8, for 100 + 28 + 4294967295 = 4294967423 bytes. It receives tensors 6 and 8, for 4 +
  // 4294967295 = 4294967299 bytes. Sends and receives each keep transfer order.
  auto step = exchange_profile_step(schedule, 1, 3, 0, 2, true);
  EXPECT_EQ(step.operation, "exchange for gemm (role)");
  EXPECT_EQ(step.kind, ProfileStepKind::Exchange);
  EXPECT_EQ(step.epoch, 2U);
  // The exchange step names the next kernel in its operation and metadata but leaves its own
  // kernel empty. Here label is not repeated as a next_ entry, while layer and part are.
  EXPECT_EQ(step.kernel, "");
  // A transfer from a tile to itself is both a send and a receive; byte sums are 64-bit.
  EXPECT_EQ(step.metadata, (Metadata{{"active", "true"},
                                     {"send_count", "3"},
                                     {"receive_count", "2"},
                                     {"send_bytes", "4294967423"},
                                     {"receive_bytes", "4294967299"},
                                     {"send_0", "tensor=5,destination_tile=2,bytes=100"},
                                     {"send_1", "tensor=7,destination_tile=3,bytes=28"},
                                     {"send_2", "tensor=8,destination_tile=1,bytes=4294967295"},
                                     {"receive_0", "tensor=6,source_tile=0,bytes=4"},
                                     {"receive_1", "tensor=8,source_tile=1,bytes=4294967295"},
                                     {"next_kernel", "gemm"},
                                     {"next_role", "role"},
                                     {"next_layer", "2"},
                                     {"next_part", "b"}}));

  // The synchronization step drops next_part and keeps only next_kernel, next_role and next_layer.
  const auto sync = synchronization_profile_step(schedule, 1, 3, 0, 2, true);
  EXPECT_EQ(sync.operation, "sync before exchange for gemm (role)");
  EXPECT_EQ(sync.kind, ProfileStepKind::Synchronization);
  EXPECT_EQ(sync.metadata, (Metadata{{"active", "true"},
                                     {"next_kernel", "gemm"},
                                     {"next_role", "role"},
                                     {"next_layer", "2"}}));

  // Compaction removes the send_ and receive_ entries in place and keeps the counters and next_
  // entries.
  compact_exchange_profile(step);
  EXPECT_EQ(step.metadata, (Metadata{{"active", "true"},
                                     {"send_count", "3"},
                                     {"receive_count", "2"},
                                     {"send_bytes", "4294967423"},
                                     {"receive_bytes", "4294967299"},
                                     {"next_kernel", "gemm"},
                                     {"next_role", "role"},
                                     {"next_layer", "2"},
                                     {"next_part", "b"}}));
  // The index builds the compact step directly.
  EXPECT_EQ(ProfileScheduleIndex(schedule).compact_exchange_profile_step(1, 3, 0, 2, true), step);

  // A tile without a command in the next phase is told about the phase's first command.
  EXPECT_EQ(exchange_profile_step(schedule, 3, 0, 0, 0, true).operation,
            "exchange for other (role)");
}

TEST(ExchangeProfileStep, WithoutANextCommandIsNamedByItsPhase) {
  // Each phase is followed by an exchange, by a compute phase without commands, or by nothing, so
  // no next command exists.
  const Schedule schedule{.phases = {Phase{Phase::Compute{}}, Phase{Phase::Exchange{}},
                                     Phase{Phase::Exchange{}}, Phase{Phase::Compute{}}}};
  for (const std::uint64_t phase : {0U, 1U, 2U, 3U}) {
    SCOPED_TRACE(phase);
    // Without a next command the operation falls back to "exchange phase N", whatever the phase's
    // kind.
    const auto step = exchange_profile_step(schedule, 0, 0, phase, 0, false);
    EXPECT_EQ(step.operation, "exchange phase " + std::to_string(phase));
    // The five entries are activity and the four counters, with no transfers and no next_ entries.
    // An inactive synchronization step keeps only its activity.
    EXPECT_EQ(step.metadata.size(), 5U);
    EXPECT_EQ(synchronization_profile_step(schedule, 0, 0, phase, 0, false).metadata,
              (Metadata{{"active", "false"}}));
  }
}

constexpr ProfileGranularity ALL_GRANULARITIES[] = {
    ProfileGranularity::Graph, ProfileGranularity::Phase, ProfileGranularity::Step};

// Fails the test if call returns normally, and compares what() exactly. Other exception types are
// not caught.
template <class Call>
void expect_logic_error(Call&& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "expected std::logic_error";
  } catch (const std::logic_error& error) {
    EXPECT_EQ(error.what(), message);
  }
}

// Phase 0 computes op 0, phase 1 exchanges, phase 2 computes op 2.
Schedule compute_exchange_compute() {
  return {.phases = {Phase{Phase::Compute{.op = OpId{0}}}, Phase{Phase::Exchange{}},
                     Phase{Phase::Compute{.op = OpId{2}}}},
          .tile_count = 4};
}

// A program that contradicts its schedule is refused with the same fault at every granularity,
// Graph included: by the check, by every single-program profile, and by the whole-chip tables,
// which name the program's tile.
TEST(ProfileSteps, ProgramContradictingItsScheduleIsRefusedAtEveryGranularity) {
  struct Case {
    const char* name;
    std::vector<LoweredTileStep> steps;
    const char* message;
  };
  // The program's tile is 3. Phase checks win over mixed-kind checks: a compute step after an
  // exchange step of exchange phase 1 reports the phase, not mixed kinds. Phase 4294967296 is
  // reported in full, past 32 bits. An idle step in an exchange phase gets its own message.
  const Case cases[] = {
      {"exchange step past the end",
       {exchange_step(3, 0)},
       "lowered phase 3 is not a phase of the schedule (3 phases)"},
      {"idle step past the end",
       {idle_step(9)},
       "lowered phase 9 is not a phase of the schedule (3 phases)"},
      {"compute step past the end, after a valid one",
       {compute_step(0), compute_step(4294967296)},
       "lowered phase 4294967296 is not a phase of the schedule (3 phases)"},
      {"compute step in an exchange phase",
       {compute_step(1)},
       "lowered compute step of op 0 in phase 1, an exchange phase"},
      {"compute step in the phase of another op",
       {compute_step(2, 5)},
       "lowered compute step of op 5 in phase 2, a phase of op 2"},
      {"compute step of another op after an idle step of its phase",
       {idle_step(2), compute_step(2, 5)},
       "lowered compute step of op 5 in phase 2, a phase of op 2"},
      {"exchange run holding an idle step",
       {exchange_step(0, 0), idle_step(0)},
       "one phase lowered to mixed step kinds"},
      {"exchange run holding a compute step",
       {exchange_step(0, 0), exchange_step(0, 1), compute_step(0)},
       "one phase lowered to mixed step kinds"},
      {"compute step in an exchange run of an exchange phase",
       {exchange_step(1, 0), compute_step(1)},
       "lowered compute step of op 0 in phase 1, an exchange phase"},
      {"idle step in an exchange phase", {idle_step(1)}, "expected a compute phase"},
  };
  const Schedule schedule = compute_exchange_compute();
  const ProfileScheduleIndex index(schedule);
  for (const auto& [name, steps, message] : cases) {
    SCOPED_TRACE(name);
    const LoweredTileProgram program{.tile = 3, .steps = steps};
    // check_profile_program returns the error. The profiling calls throw it as std::logic_error,
    // even at Graph granularity, where no step is made.
    const auto checked = check_profile_program(index, program);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), message);
    // A valid program on tile 0 comes first, so the error must come from tile 3's program.
    const std::vector<LoweredTileProgram> programs{{.tile = 0, .steps = {compute_step(0)}},
                                                   program};
    for (const auto granularity : ALL_GRANULARITIES) {
      SCOPED_TRACE(granularity);
      // Both profile_steps overloads and the single-table builder throw the check's message
      // unchanged.
      expect_logic_error([&] { (void)profile_steps(schedule, program, granularity); }, message);
      expect_logic_error([&] { (void)profile_steps(index, program, granularity); }, message);
      expect_logic_error([&] { (void)profile_steps_table(index, program, granularity); }, message);
      // The whole-chip tables return the error prefixed with the offending program's tile, even
      // though tile 0's program is valid.
      const auto tables = profile_steps_tables(schedule, programs, granularity, 1);
      ASSERT_FALSE(tables);
      EXPECT_EQ(tables.error().message(), std::string("program of tile 3: ") + message);
    }
  }
}

// The check leaves alone what each granularity can profile: an exchange step in a compute phase,
// compute and idle steps of one phase in any order, and exchange steps after a compute run of
// their phase.
TEST(ProfileSteps, ProgramsThatFitTheirScheduleProfileAtEveryGranularity) {
  const std::vector<LoweredTileStep> programs[] = {
      {},
      {exchange_step(0, 0), exchange_step(0, 1)},
      {idle_step(2), compute_step(2, 2), idle_step(2)},
      {compute_step(0), exchange_step(0, 0)},
      {exchange_step(1, 0), exchange_step(1, 1), idle_step(2)},
  };
  const Schedule schedule = compute_exchange_compute();
  const ProfileScheduleIndex index(schedule);
  for (const auto& steps : programs) {
    const LoweredTileProgram program{.tile = 1, .steps = steps};
    SCOPED_TRACE(testing::PrintToString(program));
    // The check accepts each program, and the tables build at every granularity, Graph included.
    EXPECT_TRUE(check_profile_program(index, program));
    for (const auto granularity : ALL_GRANULARITIES) {
      SCOPED_TRACE(granularity);
      const auto tables = profile_steps_tables(schedule, std::span(&program, 1), granularity, 1);
      ASSERT_TRUE(tables) << tables.error();
      // A table's records() must equal the single-program profile_steps result.
      EXPECT_EQ(tables->front().records(), profile_steps(schedule, program, granularity));
    }
  }
}

TEST(AppendExchangeProfile, RejectsAStepThatIsNotAnExchangeAndChangesNothing) {
  // Lowered step 0 is a compute step and step 1 is an exchange. steps already holds one entry, so
  // appended local indices continue from 1.
  const LoweredTileProgram program{.steps = {compute_step(0), exchange_step(0, 0)}};
  std::vector<quarn_package::ProfileStep> steps(1);
  std::vector<ProfileBoundary> boundaries(2);
  const auto schedule = compute_phases(1);
  try {
    // Index 0 is the compute step, so this call throws with the message below.
    append_exchange_profile(schedule, program, steps, boundaries, 0, false);
    FAIL() << "expected std::logic_error";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "expected a lowered exchange step");
  }
  // Index 2 is past the program, and a one-entry boundary list cannot take index 1. All three
  // refusals leave steps and boundaries untouched.
  EXPECT_THROW(append_exchange_profile(schedule, program, steps, boundaries, 2, false),
               std::logic_error);
  std::vector<ProfileBoundary> short_list(1);
  EXPECT_THROW(append_exchange_profile(schedule, program, steps, short_list, 1, false),
               std::logic_error);
  EXPECT_EQ(steps.size(), 1U);
  EXPECT_EQ(boundaries, (std::vector{NONE, NONE}));

  // A valid exchange appends its synchronization and exchange steps and sets only its own boundary
  // to BOTH.
  append_exchange_profile(schedule, program, steps, boundaries, 1, true);
  ASSERT_EQ(steps.size(), 3U);
  EXPECT_EQ(steps[1].local_index, 1U);
  EXPECT_EQ(steps[2].local_index, 2U);
  EXPECT_EQ(boundaries, (std::vector{NONE, BOTH}));
}

TEST(HostTransferPhaseCount, DoublesWithoutOverflow) {
  // The count is 2 × transfers − 1, so 1023 gives 2045 and 2147483647 gives 4294967293. Inputs of
  // 2147483648 and above are refused as overflow.
  EXPECT_EQ(host_transfer_phase_count(1), 1U);
  EXPECT_EQ(host_transfer_phase_count(2), 3U);
  EXPECT_EQ(host_transfer_phase_count(1023), 2045U);
  EXPECT_EQ(host_transfer_phase_count(2147483647U), 4294967293U);
  for (const std::uint32_t transfers : {2147483648U, 4294967295U}) {
    SCOPED_TRACE(transfers);
    const auto count = host_transfer_phase_count(transfers);
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message(), "host phase count overflow");
  }
}

// The k-th raised flag, in the order (entry 0 after_sync, entry 0 after_step, ...), ends the k-th
// step: a synchronization for `after_sync`, the exchange or compute step of that lowered step's
// phase for `after_step`.
void expect_flags_end_their_steps(const LoweredTileProgram& program, const ProfileSteps& profile) {
  // The walk requires one boundary per lowered step.
  ASSERT_EQ(profile.boundaries.size(), program.steps.size());
  // k walks the profile steps in the order the flags are raised, and each raised flag must match
  // the next step.
  std::size_t k = 0;
  for (std::size_t i = 0; i < program.steps.size(); ++i) {
    const auto& lowered = program.steps[i];
    const bool exchange = std::holds_alternative<LoweredTileStep::Exchange>(lowered.value);
    // This phase, cast to 32 bits, is the phase that both the synchronization step and the step it
    // closes must carry.
    const auto phase = static_cast<std::uint32_t>(lowered_step_phase(lowered));
    // after_sync is raised only on exchange lowered steps, and it ends a synchronization step of
    // the same phase.
    if (profile.boundaries[i].after_sync) {
      ASSERT_LT(k, profile.steps.size());
      EXPECT_TRUE(exchange);
      EXPECT_EQ(profile.steps[k].kind, ProfileStepKind::Synchronization);
      EXPECT_EQ(profile.steps[k].phase, phase);
      EXPECT_EQ(profile.steps[k].local_index, k);
      ++k;
    }
    // after_step ends the exchange step for an exchange, or a Compute or Idle step otherwise,
    // again in the lowered step's phase.
    if (profile.boundaries[i].after_step) {
      ASSERT_LT(k, profile.steps.size());
      const auto kind = profile.steps[k].kind;
      if (exchange) {
        EXPECT_EQ(kind, ProfileStepKind::Exchange);
      } else {
        EXPECT_TRUE(kind == ProfileStepKind::Compute || kind == ProfileStepKind::Idle);
      }
      EXPECT_EQ(profile.steps[k].phase, phase);
      EXPECT_EQ(profile.steps[k].local_index, k);
      ++k;
    }
  }
  // Every profile step must be ended by exactly one raised flag.
  EXPECT_EQ(k, profile.steps.size());
}

TEST(ProfileSteps, RaisedFlagsEndTheStepsOfGeneratedProgramsAtEveryGranularity) {
  for (const std::uint64_t seed : {1U, 2U, 3U, 4U}) {
    const auto generated = quarn_testing::generated_profile_inputs(seed, 6, 40);
    const ProfileScheduleIndex index(generated.schedule);
    // Every granularity, Graph included, must pass the flag walk on each generated program.
    for (const auto granularity :
         {ProfileGranularity::Graph, ProfileGranularity::Phase, ProfileGranularity::Step}) {
      for (const auto& program : generated.programs) {
        SCOPED_TRACE(testing::Message()
                     << "seed " << seed << ", " << granularity << ", tile " << program.tile);
        const auto profile = profile_steps(generated.schedule, program, granularity);
        expect_flags_end_their_steps(program, profile);
        // The index answers exactly what scanning the schedule answers.
        EXPECT_EQ(profile_steps(index, program, granularity), profile);
      }
    }
  }
}

// Every epoch's synchronization and exchange steps are the ones the single-step builders make for
// that epoch at that position, also where consecutive epochs of a phase repeat each other's texts
// or differ in activity.
TEST(ProfileSteps, ExchangePairsOfGeneratedProgramsMatchTheSingleStepBuilders) {
  for (const std::uint64_t seed : {5U, 6U, 7U}) {
    const auto generated = quarn_testing::generated_profile_inputs(seed, 5, 40);
    const auto& schedule = generated.schedule;
    // Graph is left out because it makes no steps to compare.
    for (const auto granularity : {ProfileGranularity::Phase, ProfileGranularity::Step}) {
      for (const auto& program : generated.programs) {
        SCOPED_TRACE(testing::Message()
                     << "seed " << seed << ", " << granularity << ", tile " << program.tile);
        const auto profile = profile_steps(schedule, program, granularity);
        std::size_t k = 0;
        // The loop walks the lowered steps alongside k, the index of the next unmatched profile
        // step.
        for (std::size_t i = 0; i < program.steps.size(); ++i) {
          const auto& boundary = profile.boundaries[i];
          const auto* exchange = std::get_if<LoweredTileStep::Exchange>(&program.steps[i].value);
          if (exchange == nullptr) {
            // A non-exchange lowered step ends at most one profile step, so k advances only when
            // its after_step flag is raised.
            k += boundary.after_step ? 1 : 0;
            continue;
          }
          // Each exchange ends two steps: the synchronization step at k and the exchange step at k
          // + 1.
          ASSERT_TRUE(boundary.after_sync && boundary.after_step);
          ASSERT_LT(k + 1, profile.steps.size());
          // Activity is read from the lowered exchange itself and passed to both builders.
          const bool active = quarn_compiler::exchange_is_active(*exchange);
          // The synchronization step carries local index k and the exchange step k + 1, both in
          // the lowered step's phase and epoch.
          EXPECT_EQ(profile.steps[k],
                    synchronization_profile_step(schedule, program.tile, k, exchange->phase,
                                                 exchange->epoch, active));
          auto expected = exchange_profile_step(schedule, program.tile, k + 1, exchange->phase,
                                                exchange->epoch, active);
          // Phase granularity stores the compacted exchange step, so the expected step is
          // compacted the same way.
          if (granularity == ProfileGranularity::Phase) compact_exchange_profile(expected);
          EXPECT_EQ(profile.steps[k + 1], expected);
          k += 2;
        }
        // Every profile step must be accounted for by the lowered steps.
        EXPECT_EQ(k, profile.steps.size());
      }
    }
  }
}

}  // namespace
}  // namespace quarn_runtime
