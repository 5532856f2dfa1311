/*
 * Tests two schedule passes. defer_terminal_residual_add removes a trailing pair made of an empty
 * exchange and an all-add compute phase, and returns each in-place add as a pair of its first and
 * second input. fuse_deferred_residual_into_layer_norm folds such pairs into the first pure affine
 * LayerNorm compute phase at or after a given phase index. Both return an expected value: an error
 * means a malformed add or a mismatch, while an empty optional from deferral means the pattern is
 * absent. In every such case the schedule must come back unchanged. The small builders below keep
 * each case readable as a list of phases.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quarn/runtime/siglip/deferred_residual.hpp"

namespace quarn_runtime::siglip {
namespace {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::KernelCommand;
using quarn_compiler::OpId;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::TensorId;
using quarn_compiler::Transfer;

// Only the operation name of the specialization is set, so role and metadata start empty; the
// fused expectations later compare both.
KernelCommand command(std::string operation, std::uint16_t tile, std::uint64_t output,
                      std::initializer_list<std::uint64_t> inputs) {
  KernelCommand result{.tile = tile, .output = TensorId{output}};
  for (const std::uint64_t input : inputs) result.inputs.push_back(TensorId{input});
  result.specialization.operation = std::move(operation);
  return result;
}

// An add is in-place when its output equals its first input, which is the only form deferral
// accepts, as the rejection cases show.
KernelCommand add(std::uint16_t tile, std::uint64_t output,
                  std::initializer_list<std::uint64_t> inputs) {
  return command("add_f16", tile, output, inputs);
}

// The fusion rewrites this operation into add_layer_norm_affine_f16.
KernelCommand norm(std::uint16_t tile, std::uint64_t output,
                   std::initializer_list<std::uint64_t> inputs) {
  return command("layer_norm_affine_f16", tile, output, inputs);
}

// Every compute phase carries OpId 1, so two phases built here differ only by their commands.
Phase compute(std::vector<KernelCommand> commands) {
  return Phase{Phase::Compute{.op = OpId{1}, .commands = std::move(commands)}};
}

// With no transfers this is the empty exchange that deferral removes together with the add phase
// after it.
Phase exchange(std::vector<Transfer> transfers = {}) {
  return Phase{Phase::Exchange{.transfers = std::move(transfers)}};
}

// Address and size are fixed, so only tensor, tile and the live_from/live_until window vary, and
// the colocation cases turn on those.
Allocation home(std::uint64_t tensor, std::uint16_t tile, std::uint64_t live_from = 0,
                std::uint64_t live_until = quarn_compiler::LIVE_TO_END) {
  return Allocation{.tensor = TensorId{tensor},
                    .tile = tile,
                    .address = 0x60000,
                    .size = 32,
                    .live_from = live_from,
                    .live_until = live_until,
                    .kind = AllocationKind{AllocationKind::Home{}}};
}

using Pairs = std::vector<std::pair<TensorId, TensorId>>;

// The last two phases go, and adds 1+=2 and 3+=4 become the pairs (1,2) and (3,4); the layer body
// before them stays.
TEST(DeferTerminalResidualAdd, RemovesTheEmptyExchangeAndTheAddPhase) {
  const Phase layer_body = compute({norm(0, 9, {8})});
  Schedule schedule{
      .phases = {layer_body, exchange(), compute({add(0, 1, {1, 2}), add(1, 3, {3, 4})})},
      .tile_count = 2};
  const auto deferred = defer_terminal_residual_add(schedule);
  ASSERT_TRUE(deferred) << deferred.error().message();
  ASSERT_TRUE(deferred->has_value());
  EXPECT_EQ(**deferred, (DeferredResidualAdd{.sources = Pairs{{TensorId{1}, TensorId{2}},
                                                              {TensorId{3}, TensorId{4}}}}));
  EXPECT_EQ(schedule.phases, std::vector<Phase>{layer_body});
}

TEST(DeferTerminalResidualAdd, LeavesOtherScheduleEndingsAlone) {
  const Transfer transfer{
      .source_tile = 0, .destination_tile = 1, .tensor = TensorId{2}, .bytes = 4};
  struct Case {
    const char* name;
    std::vector<Phase> phases;
  };
  // Each case lacks one piece of the pattern: a final compute phase holding only adds, directly
  // preceded by an exchange that moves nothing.
  const Case cases[] = {
      {"no phases", {}},
      {"ends in an exchange", {compute({add(0, 1, {1, 2})}), exchange()}},
      {"last compute phase is not an add", {exchange(), compute({norm(0, 1, {1, 2})})}},
      {"last compute phase mixes adds and other commands",
       {exchange(), compute({add(0, 1, {1, 2}), norm(0, 3, {3})})}},
      {"last compute phase is empty", {exchange(), compute({})}},
      {"add preceded by an exchange that moves data",
       {exchange({transfer}), compute({add(0, 1, {1, 2})})}},
      {"add preceded by a compute phase",
       {compute({norm(0, 1, {1})}), compute({add(0, 1, {1, 2})})}},
      {"a single add phase is its own predecessor", {compute({add(0, 1, {1, 2})})}},
  };
  for (const auto& [name, phases] : cases) {
    SCOPED_TRACE(name);
    Schedule schedule{.phases = phases, .tile_count = 2};
    const auto deferred = defer_terminal_residual_add(schedule);
    ASSERT_TRUE(deferred) << deferred.error().message();
    EXPECT_FALSE(deferred->has_value());
    EXPECT_EQ(schedule.phases, phases);
  }
}

// Once the pattern matches, a malformed add is an error, not a no-op, and even the valid add on
// tile 0 is left in place.
TEST(DeferTerminalResidualAdd, RejectsAddsThatAreNotInPlaceBinaryAdds) {
  struct Case {
    const char* name;
    KernelCommand bad;
  };
  const Case cases[] = {
      {"output differs from the first input", add(1, 5, {1, 2})},
      {"one input", add(1, 1, {1})},
      {"three inputs", add(1, 1, {1, 2, 3})},
  };
  for (const auto& [name, bad] : cases) {
    SCOPED_TRACE(name);
    const std::vector<Phase> phases{exchange(), compute({add(0, 3, {3, 4}), bad})};
    Schedule schedule{.phases = phases, .tile_count = 2};
    const auto deferred = defer_terminal_residual_add(schedule);
    ASSERT_FALSE(deferred);
    EXPECT_EQ(deferred.error().message(), "terminal residual add has an incompatible command ABI");
    EXPECT_EQ(schedule.phases, phases);
  }
}

TEST(FuseDeferredResidual, RewritesEveryShardOfTheFirstLayerNormPhaseAtOrAfterTheStart) {
  // The extra input 7, the role and the metadata show what the rewrite keeps. The source goes
  // right after the first input, role and label are replaced, and output_block_row survives.
  KernelCommand labelled = norm(1, 11, {3, 7});
  labelled.metadata = {{"label", "old"}, {"output_block_row", "1"}};
  labelled.specialization.role = "inner-block-3";
  const Phase before_start = compute({norm(0, 10, {1}), norm(1, 11, {3})});
  const Phase mixed = compute({norm(0, 10, {1}), add(1, 3, {3, 4})});
  const Phase later = compute({norm(0, 10, {1}), norm(1, 11, {3})});
  // Phase indices are 0 before_start, 1 exchange, 2 mixed, 3 target, 4 later. Start 1 skips phase
  // 0, phase 2 is passed over because it holds an add, and phase 4 stays as it is. Source 4 lives
  // on tile 1 from 3 until 4, which covers phase 3.
  Schedule schedule{
      .phases = {before_start, exchange(), mixed, compute({norm(0, 10, {1}), labelled}), later},
      .allocations = {home(2, 0), home(4, 1, 3, 4)},
      .tile_count = 2};

  // The pairs are listed in the opposite order to the shards. Matching goes by destination tensor,
  // the first input the LayerNorm normalises, not by position.
  const auto fused = fuse_deferred_residual_into_layer_norm(
      schedule, 1,
      DeferredResidualAdd{.sources =
                              Pairs{{TensorId{3}, TensorId{4}}, {TensorId{1}, TensorId{2}}}});
  ASSERT_TRUE(fused) << fused.error().message();

  auto expected_first = command("add_layer_norm_affine_f16", 0, 10, {1, 2});
  expected_first.specialization.role = "add-and-normalize";
  expected_first.metadata = {{"label", "fused residual add and LayerNorm"}};
  auto expected_second = command("add_layer_norm_affine_f16", 1, 11, {3, 4, 7});
  expected_second.specialization.role = "add-and-normalize";
  expected_second.metadata = {{"label", "fused residual add and LayerNorm"},
                              {"output_block_row", "1"}};
  EXPECT_EQ(schedule.phases,
            (std::vector<Phase>{before_start, exchange(), mixed,
                                compute({expected_first, expected_second}), later}));
}

TEST(FuseDeferredResidual, FailsWithoutChangingTheSchedule) {
  const DeferredResidualAdd two_shards{
      .sources = Pairs{{TensorId{1}, TensorId{2}}, {TensorId{3}, TensorId{4}}}};
  const std::vector<Phase> phases{exchange(), compute({norm(0, 10, {1}), norm(1, 11, {3})})};
  const std::vector<Allocation> colocated{home(2, 0), home(4, 1)};
  constexpr auto NO_LAYER_NORM = "deferred residual add has no following affine LayerNorm";
  constexpr auto COUNTS = "deferred residual add and LayerNorm shard counts differ";
  constexpr auto DUPLICATES = "deferred residual add has duplicate destination shards";
  constexpr auto NO_SOURCE = "deferred residual add has no source for a LayerNorm shard";
  constexpr auto NOT_COLOCATED = "deferred residual source is not colocated with LayerNorm";
  struct Case {
    const char* name;
    std::vector<Phase> phases;
    std::vector<Allocation> allocations;
    std::uint64_t phase_start;
    DeferredResidualAdd deferred;
    const char* message;
  };
  // In these phases the LayerNorm sits at index 1, so starting at 2, or at the largest index,
  // finds none. The allocation cases move source 4 to tile 0, end its window at 1, or begin it at
  // 2, and each of these fails for phase 1.
  const Case cases[] = {
      {"start after the LayerNorm phase", phases, colocated, 2, two_shards, NO_LAYER_NORM},
      {"start at the largest phase index", phases, colocated,
       std::numeric_limits<std::uint64_t>::max(), two_shards, NO_LAYER_NORM},
      {"only mixed LayerNorm phases",
       {compute({norm(0, 10, {1}), add(1, 3, {3, 4})})},
       colocated,
       0,
       two_shards,
       NO_LAYER_NORM},
      {"fewer pairs than shards", phases, colocated, 0,
       DeferredResidualAdd{.sources = Pairs{{TensorId{1}, TensorId{2}}}}, COUNTS},
      {"a destination twice", phases, colocated, 0,
       DeferredResidualAdd{.sources =
                               Pairs{{TensorId{1}, TensorId{2}}, {TensorId{1}, TensorId{4}}}},
       DUPLICATES},
      // The first shard is fine; the second fails, and the first must not be rewritten.
      {"second shard normalises a tensor without a pair", phases, colocated, 0,
       DeferredResidualAdd{.sources =
                               Pairs{{TensorId{1}, TensorId{2}}, {TensorId{5}, TensorId{4}}}},
       NO_SOURCE},
      {"second source lives on another tile",
       phases,
       {home(2, 0), home(4, 0)},
       0,
       two_shards,
       NOT_COLOCATED},
      {"second source dies before the LayerNorm phase",
       phases,
       {home(2, 0), home(4, 1, 0, 1)},
       0,
       two_shards,
       NOT_COLOCATED},
      {"second source is born after the LayerNorm phase",
       phases,
       {home(2, 0), home(4, 1, 2)},
       0,
       two_shards,
       NOT_COLOCATED},
  };
  for (const auto& [name, case_phases, allocations, phase_start, deferred, message] : cases) {
    SCOPED_TRACE(name);
    Schedule schedule{.phases = case_phases, .allocations = allocations, .tile_count = 2};
    // The whole schedule is copied, so allocations, not just phases, must survive every failure.
    const Schedule before = schedule;
    const auto fused = fuse_deferred_residual_into_layer_norm(schedule, phase_start, deferred);
    ASSERT_FALSE(fused);
    EXPECT_EQ(fused.error().message(), message);
    EXPECT_EQ(schedule, before);
  }
}

// A HomeAlias allocation of tensor 2 on tile 0 satisfies the colocation check just as a Home does.
TEST(FuseDeferredResidual, AnyAllocationKindMakesTheSourceLive) {
  Allocation alias = home(2, 0);
  alias.kind = AllocationKind{AllocationKind::HomeAlias{.source = TensorId{9}}};
  Schedule schedule{
      .phases = {compute({norm(0, 10, {1})})}, .allocations = {alias}, .tile_count = 1};
  const auto fused = fuse_deferred_residual_into_layer_norm(
      schedule, 0, DeferredResidualAdd{.sources = Pairs{{TensorId{1}, TensorId{2}}}});
  EXPECT_TRUE(fused) << fused.error().message();
}

// A LayerNorm with no inputs has no tensor to match against a pair, and this is thrown as
// std::logic_error instead of being returned as an error.
TEST(FuseDeferredResidual, LayerNormWithoutInputsIsACallerError) {
  Schedule schedule{
      .phases = {compute({norm(0, 10, {})})}, .allocations = {home(2, 0)}, .tile_count = 1};
  EXPECT_THROW((void)fuse_deferred_residual_into_layer_norm(
                   schedule, 0, DeferredResidualAdd{.sources = Pairs{{TensorId{1}, TensorId{2}}}}),
               std::logic_error);
}

}  // namespace
}  // namespace quarn_runtime::siglip
