/*
 * Tests value types of the schedule and lowering layer: AllocationKind's home-address flag and
 * debug text, GemmDataType's weight element sizes, Allocation's half-open liveness, copying and
 * equality of lowered commands and steps, TensorId hashing and MemoryArena::low. Each debug form
 * is compared as written by operator<<.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>

#include "quarn/compiler/gemm.hpp"
#include "quarn/compiler/lowered.hpp"
#include "quarn/compiler/memory.hpp"
#include "quarn/compiler/schedule.hpp"

namespace quarn_compiler {
namespace {

// Renders any streamable value through operator<<, producing the debug text these expectations
// compare.
template <class T>
std::string debug(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TEST(AllocationKind, KnowsWhichKindsHaveAHomeAddressAndPrintsItsDebugForm) {
  const AllocationKind home{AllocationKind::Home{}};
  const AllocationKind alias{AllocationKind::HomeAlias{.source = TensorId{5}}};
  const AllocationKind staging{AllocationKind::ExchangeStaging{.phase = 0}};
  EXPECT_TRUE(home.has_home_address());
  EXPECT_TRUE(alias.has_home_address());
  // Of the three kinds, only ExchangeStaging lacks a home address.
  EXPECT_FALSE(staging.has_home_address());
  EXPECT_EQ(debug(home), "Home");
  EXPECT_EQ(debug(AllocationKind{AllocationKind::HomeAlias{.source = TensorId{7}}}),
            "HomeAlias { source: TensorId(7) }");
  EXPECT_EQ(debug(AllocationKind{AllocationKind::ExchangeStaging{.phase = 3}}),
            "ExchangeStaging { phase: 3 }");
}

TEST(GemmDataType, ReportsWeightElementBytes) {
  struct Case {
    GemmDataType type;
    std::uint32_t bytes;
  };
  // Weight bytes depend only on the format: the two fp8-weight types take one byte whatever their
  // scale fields, F16 takes two and F32 four.
  const Case cases[] = {
      {{GemmDataType::F16{}}, 2},
      {{GemmDataType::F16F8Weights{.scale = -7}}, 1},
      {{GemmDataType::F8F143{.input_scale = -3, .weight_scale = 2}}, 1},
      {{GemmDataType::F32{}}, 4},
  };
  for (const auto& [type, bytes] : cases) {
    SCOPED_TRACE(debug(type));
    EXPECT_EQ(type.weight_element_bytes(), bytes);
  }
}

TEST(Allocation, IsLiveInItsHalfOpenPhaseRange) {
  // Fields left out keep their defaults, since only the phase range matters here.
  const Allocation transient{.tensor = TensorId{1}, .live_from = 1, .live_until = 2};
  EXPECT_FALSE(transient.is_live_in(0));
  EXPECT_TRUE(transient.is_live_in(1));
  EXPECT_FALSE(transient.is_live_in(2));
  EXPECT_FALSE(transient.is_resident());

  // LIVE_TO_END marks the allocation resident, and it stays live from phase 4 through at least
  // LIVE_TO_END - 1.
  const Allocation resident{.tensor = TensorId{2}, .live_from = 4, .live_until = LIVE_TO_END};
  EXPECT_TRUE(resident.is_resident());
  EXPECT_FALSE(resident.is_live_in(3));
  EXPECT_TRUE(resident.is_live_in(4));
  EXPECT_TRUE(resident.is_live_in(LIVE_TO_END - 1));
}

TEST(LoweredComputeCommand, CopiesAreIndependent) {
  const LoweredComputeCommand command{
      .op = OpId{3},
      .phase = 2,
      .output = TensorId{9},
      .inputs = {TensorId{1}},
      .output_address = 0x60000,
      .input_addresses = {0x61000},
      .specialization = {.operation = "gemm_f32_accumulate", .shape = {4, 4}, .worker_count = 6},
      .metadata = {{"label", "qkv"}}};
  // Changing the copy's metadata and specialization must leave the original as it was, so neither
  // is shared between copies.
  LoweredComputeCommand copy = command;
  copy.metadata["label"] = "changed";
  copy.specialization.operation = "other";
  EXPECT_EQ(command.metadata.at("label"), "qkv");
  EXPECT_EQ(command.specialization.operation, "gemm_f32_accumulate");
}

TEST(LoweredTileStep, ExchangeStepsCompareRowsByContent) {
  // Rows from make_row with equal contents compare equal even as separate objects, while a
  // different row makes the steps differ.
  const LoweredTileStep left{
      LoweredTileStep::Exchange{.phase = 1, .epoch = 0, .row = make_row({1, 2})}};
  const LoweredTileStep same{
      LoweredTileStep::Exchange{.phase = 1, .epoch = 0, .row = make_row({1, 2})}};
  const LoweredTileStep other{
      LoweredTileStep::Exchange{.phase = 1, .epoch = 0, .row = make_row({1})}};
  EXPECT_EQ(left, same);
  EXPECT_NE(left, other);
  // A default Exchange equals one with an empty row, so an unset row compares as empty.
  EXPECT_EQ(LoweredTileStep{LoweredTileStep::Exchange{}},
            (LoweredTileStep{LoweredTileStep::Exchange{.row = make_row({})}}));
}

TEST(TensorId, HashesByIndex) {
  // The duplicate TensorId{4} collapses into one entry, so hashing and equality both go by the
  // index.
  std::unordered_set<TensorId> seen{TensorId{4}, TensorId{4}, TensorId{5}};
  EXPECT_EQ(seen.size(), 2U);
  EXPECT_EQ(debug(TensorId{7}), "TensorId(7)");
}

TEST(MemoryArena, LowFillsFromTheBottom) {
  // low(base, limit) gives an arena with the same bounds and Low placement.
  EXPECT_EQ(MemoryArena::low(0x88000, 0xe8000),
            (MemoryArena{.base = 0x88000, .limit = 0xe8000, .placement = MemoryPlacement::Low}));
}

}  // namespace
}  // namespace quarn_compiler
