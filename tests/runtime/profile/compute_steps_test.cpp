/*
 * Checks how compute commands of a schedule become profile steps. Covered are the text of metadata
 * values and shapes, the name and metadata of a tile's active step, and the idle step for a tile
 * with no command in the phase. Helpers build one compute phase for op 9 on 8 tiles; its commands
 * share one gelu specialization and differ only in tile and labels. The last test checks that
 * asking for a phase that is not a compute phase, or lies past the schedule, throws
 * std::logic_error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarn/runtime/profile/compute_steps.hpp"

namespace quarn_runtime {
namespace {

using quarn_compiler::KernelCommand;
using quarn_compiler::LoweredComputeCommand;
using quarn_compiler::OpId;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::SpecializationKey;
using quarn_compiler::TensorId;
using quarn_package::ProfileStepKind;
using Metadata = std::vector<quarn_package::ProfileMetadata>;
using Labels = std::map<std::string, std::string>;

// Shared by every helper-built command; its operation, role and shape text appear in the expected
// step names and metadata.
SpecializationKey gelu_key() {
  return {.operation = "gelu_c16_to_a8",
          .shape = {64, 64},
          .worker_count = 6,
          .role = "activation",
          .alignment = 32};
}

KernelCommand command_on(std::uint16_t tile, Labels metadata) {
  return {.tile = tile,
          .output = TensorId{3},
          .inputs = {TensorId{1}, TensorId{2}},
          .arguments = {64},
          .specialization = gelu_key(),
          .metadata = std::move(metadata)};
}

Schedule one_compute_phase(std::vector<KernelCommand> commands) {
  return {.phases = {Phase{Phase::Compute{.op = OpId{9}, .commands = std::move(commands)}}},
          .tile_count = 8};
}

// Strings pass through unchanged and booleans render as words. Unsigned integers render in decimal
// across their full range, std::uint8_t 255 included, as a number rather than a character.
TEST(ProfileMetadata, RendersEveryValueTypeByItsDisplayForm) {
  const std::string owned = "owned";
  EXPECT_EQ(profile_metadata("text", "literal"),
            (quarn_package::ProfileMetadata{"text", "literal"}));
  EXPECT_EQ(profile_metadata(owned, owned).value, "owned");
  EXPECT_EQ(profile_metadata("flag", true).value, "true");
  EXPECT_EQ(profile_metadata("flag", false).value, "false");
  EXPECT_EQ(profile_metadata("byte", std::uint8_t{255}).value, "255");
  EXPECT_EQ(profile_metadata("word", std::uint32_t{4294967295U}).value, "4294967295");
  EXPECT_EQ(profile_metadata("wide", std::uint64_t{18446744073709551615ULL}).value,
            "18446744073709551615");
}

TEST(ShapeText, JoinsDimensionsWithX) {
  EXPECT_EQ(shape_text({64, 64, 64}), "64x64x64");
  EXPECT_EQ(shape_text({7}), "7");
  EXPECT_EQ(shape_text({}), "");
}

// A "label" entry overrides the name. Otherwise the role follows the kernel in parentheses, and an
// empty role drops them.
TEST(ComputeProfileStep, NamesTheStepByLabelElseKernelAndRole) {
  struct Case {
    const char* name;
    std::string role;
    Labels metadata;
    std::string operation;
  };
  const Case cases[] = {
      {"label wins", "inner", {{"label", "block"}}, "block"},
      {"kernel and role", "inner", {}, "gemm (inner)"},
      {"empty role: kernel alone", "", {}, "gemm"},
  };
  for (const auto& [name, role, metadata, operation] : cases) {
    SCOPED_TRACE(name);
    const LoweredComputeCommand command{.specialization = {.operation = "gemm", .role = role},
                                        .metadata = metadata};
    EXPECT_EQ(compute_profile_step(0, command).operation, operation);
  }
}

// Three inputs but only two addresses give just the input_0 and input_1 entries, so tensor 3 is
// dropped. Addresses render as lowercase hex, while tensors, counts and alignment are decimal. The
// empty role and shape still appear, with empty values.
TEST(ComputeProfileStep, PairsInputsWithAddressesUntilTheShorterListEnds) {
  const LoweredComputeCommand command{
      .phase = (std::uint64_t{1} << 32) + 5,
      .output = TensorId{4},
      .inputs = {TensorId{1}, TensorId{2}, TensorId{3}},
      .output_address = 0xE7FFC,
      .input_addresses = {0x4C000, 0x4C100},
      .specialization = {.operation = "add", .shape = {}, .worker_count = 1, .alignment = 4},
  };
  const auto step = compute_profile_step((std::uint64_t{1} << 32) + 2, command);
  EXPECT_EQ(step.metadata, (Metadata{{"role", ""},
                                     {"shape", ""},
                                     {"worker_count", "1"},
                                     {"alignment", "4"},
                                     {"output_tensor", "4"},
                                     {"output_address", "0xe7ffc"},
                                     {"input_0_tensor", "1"},
                                     {"input_0_address", "0x4c000"},
                                     {"input_1_tensor", "2"},
                                     {"input_1_address", "0x4c100"}}));
  // Machine-word indices and phases keep their low 32 bits.
  EXPECT_EQ(step.local_index, 2U);
  // The phase comes from the command's own phase, 2^32 + 5, not from the index argument.
  EXPECT_EQ(step.phase, 5U);
}

// Unlike compute_profile_step, the role never joins the name here. The metadata adds
// active_commands before the command's own labels.
TEST(PhaseComputeProfileStep, NamesTheStepByLabelElseKernelAloneWhateverTheRole) {
  const auto step =
      phase_compute_profile_step(one_compute_phase({command_on(2, {{"layer", "1"}})}), 2, 4, 0);
  EXPECT_EQ(step.operation, "gelu_c16_to_a8");
  EXPECT_EQ(step.local_index, 4U);
  EXPECT_EQ(step.metadata, (Metadata{{"role", "activation"},
                                     {"shape", "64x64"},
                                     {"worker_count", "6"},
                                     {"active_commands", "1"},
                                     {"layer", "1"}}));
}

// Both commands run on tile 7, so tile 3 gets the idle step, whose name does show the role. After
// the scheduled kernel, role and shape, only layer 3, shared by both commands, is kept; the
// differing labels are dropped.
TEST(PhaseComputeProfileStep, TileWithoutCommandGetsTheIdleStep) {
  const auto schedule =
      one_compute_phase({command_on(7, {{"label", "layer 3 GeLU"}, {"layer", "3"}}),
                         command_on(7, {{"label", "second"}, {"layer", "3"}})});
  const auto step = phase_compute_profile_step(schedule, 3, 1, 0);
  EXPECT_EQ(step,
            (quarn_package::ProfileStep{.local_index = 1,
                                        .phase = 0,
                                        .epoch = 0,
                                        .operation = "idle during gelu_c16_to_a8 (activation)",
                                        .kind = ProfileStepKind::Idle,
                                        .kernel = "",
                                        .metadata = {{"active", "false"},
                                                     {"scheduled_kernel", "gelu_c16_to_a8"},
                                                     {"scheduled_role", "activation"},
                                                     {"scheduled_shape", "64x64"},
                                                     {"layer", "3"}}}));
}

// Tiles 0, 5 and 6 share layer 3 but not part, so the metadata is the four fixed idle entries plus
// layer.
TEST(IdleComputeProfileStep, ListsOnlyEntriesEveryCommandShares) {
  const auto schedule = one_compute_phase({command_on(0, {{"layer", "3"}, {"part", "a"}}),
                                           command_on(5, {{"layer", "3"}, {"part", "b"}}),
                                           command_on(6, {{"layer", "3"}, {"part", "a"}})});
  const auto step = idle_compute_profile_step(schedule, 0, OpId{9}, 0);
  EXPECT_EQ(step.metadata.back(), (quarn_package::ProfileMetadata{"layer", "3"}));
  EXPECT_EQ(step.metadata.size(), 5U);
}

// Phase 0 is an exchange, and phase 1 is a compute phase with no commands. Both use the op passed
// in, 12, rather than the phase's own op 4.
TEST(IdleComputeProfileStep, ExchangeOrEmptyPhaseIsNamedByItsOp) {
  const Schedule schedule{
      .phases = {Phase{Phase::Exchange{}}, Phase{Phase::Compute{.op = OpId{4}}}}};
  for (const std::uint64_t phase : {0U, 1U}) {
    SCOPED_TRACE(phase);
    const auto step = idle_compute_profile_step(schedule, 0, OpId{12}, phase);
    EXPECT_EQ(step.operation, "idle compute op 12");
    EXPECT_EQ(step.metadata, (Metadata{{"active", "false"}}));
    EXPECT_EQ(step.kind, ProfileStepKind::Idle);
  }
}

// The schedule holds only an exchange phase. Phase 0 is the wrong kind, which the message names,
// and phase 1 lies past the end; both throw.
TEST(ComputeProfileSteps, ProgramContradictingItsScheduleThrows) {
  const Schedule schedule{.phases = {Phase{Phase::Exchange{}}}};
  try {
    (void)phase_compute_profile_step(schedule, 0, 0, 0);
    FAIL() << "expected std::logic_error";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "expected a compute phase");
  }
  EXPECT_THROW((void)phase_compute_profile_step(schedule, 0, 0, 1), std::logic_error);
  // The idle builder accepts an exchange phase, as shown above, but not an index past the last
  // phase.
  EXPECT_THROW((void)idle_compute_profile_step(schedule, 0, OpId{}, 1), std::logic_error);
}

}  // namespace
}  // namespace quarn_runtime
