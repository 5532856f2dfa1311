/*
 * Builds the example workload at several tile and layer counts and passes it through each runtime
 * planner in turn. The stages are executable-region placement, memory profiling, transient
 * relocation, the data region base, profile decoding, and static template and run planning.
 * Separate tests reject sizes out of range and require two builds with the same options to be
 * equal.
 */
#include "quarn/workloads/example.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "quarn/device.hpp"
#include "quarn/runtime/placement/executable_placement.hpp"
#include "quarn/runtime/placement/static_data_placement.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"
#include "quarn/runtime/profile/memory_profile.hpp"
#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "quarn/runtime/static_codegen/template_planning.hpp"

namespace {

using quarn_workloads::Example;
using quarn_workloads::ExampleOptions;

// Gathers the address range of each allocation placed on the given tile, in schedule order.
std::vector<quarn::AddressRange> tile_ranges(const quarn_runtime::ExecutableGraph& graph,
                                             std::uint16_t tile) {
  std::vector<quarn::AddressRange> ranges;
  for (const auto& allocation : graph.schedule.allocations) {
    if (allocation.tile == tile) ranges.push_back(*quarn_runtime::allocation_range(allocation));
  }
  return ranges;
}

// Every planner succeeds on the example, at full-chip size and on small ones, and the example
// exercises what each planner is for: relocation moves every transient tensor of the executables'
// elements and their aliases, initial buffers and bindings follow, the freed elements take code,
// the head becomes one table-driven run and the layers one template.
class ExamplePlanning : public testing::TestWithParam<ExampleOptions> {};

// Stages ASSERT where later ones depend on them, since relocation rewrites graph in place before
// the later bases are computed.
TEST_P(ExamplePlanning, EveryPlannerSucceeds) {
  const ExampleOptions options = GetParam();
  Example example = quarn_workloads::make_example(options);
  auto& graph = example.graph;
  ASSERT_EQ(graph.schedule.tile_count, options.tiles);
  ASSERT_EQ(example.programs.size(), options.tiles);
  ASSERT_TRUE(graph.schedule.validate_allocations().has_value());

  // Measured with one element size before relocation; only its success is required.
  const auto before = quarn_runtime::executable_region_base(
      graph, quarn_workloads::EXAMPLE_RUNTIME_END, quarn::device::ELEMENT_SIZE);
  ASSERT_TRUE(before.has_value()) << before.error();

  auto memory = quarn_runtime::allocator_memory_profile(graph);
  ASSERT_TRUE(memory.has_value()) << memory.error();
  EXPECT_EQ(memory->tiles.size(), options.tiles);

  // Returns a count of moved allocations and mutates graph.
  const auto moved = quarn_runtime::relocate_transient_allocations_for_executables(
      graph, quarn_exchange::Topology::vx40(), example.reservations);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  // Tokens, embedding and one projection per layer, on every tile.
  EXPECT_EQ(*moved, std::uint64_t{options.tiles} * (2 + options.layers));
  // After relocation, the host input slices and the first initial buffer lie at or above the start
  // of ORDINARY_HIGH_REGION.
  for (const auto& slice : graph.host_inputs.at(0).slices) {
    EXPECT_GE(slice.tile_address, quarn::device::ORDINARY_HIGH_REGION.start);
  }
  EXPECT_GE(graph.initial_buffers.at(0).address, quarn::device::ORDINARY_HIGH_REGION.start);
  // Repeated with three element sizes after the move; the expected base is the same for every size
  // in the suite.
  const auto after = quarn_runtime::executable_region_base(
      graph, quarn_workloads::EXAMPLE_RUNTIME_END, 3 * quarn::device::ELEMENT_SIZE);
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(*after, 0x5C000U);

  // Only the last tile is checked; every instantiation has at least one tile, so the subtraction
  // does not wrap.
  const auto last = static_cast<std::uint16_t>(options.tiles - 1);
  const auto data = quarn_runtime::data_region_base_for_tile(
      tile_ranges(graph, last), last, quarn_workloads::EXAMPLE_RUNTIME_END, 0x2000, 64, {});
  ASSERT_TRUE(data.has_value()) << data.error();

  for (auto tile : example.profile_layout.tiles) {
    ASSERT_TRUE(quarn_runtime::annotate_semantic_regions(tile.steps, example.semantic_regions));
  }

  const auto report =
      example.profile_layout.decode(example.result_buffer, quarn_workloads::EXAMPLE_CLOCK_HZ);
  ASSERT_TRUE(report.has_value()) << report.error();
  // One report tile per 16 tiles, rounded up: 1472 gives 92, 48 gives 3 and 5 gives 1. Each tile's
  // first sample must span a non-empty cycle interval.
  ASSERT_EQ(report->tiles.size(), (options.tiles + 15U) / 16U);
  for (const auto& tile : report->tiles) {
    ASSERT_FALSE(tile.samples.empty());
    EXPECT_NE(tile.samples.front().start_cycle, tile.samples.front().end_cycle);
  }

  // One template input set per 64 tiles, rounded up: 1472 gives 23, and 16 gives 1.
  ASSERT_EQ(example.template_inputs.size(), (options.tiles + 63U) / 64U);
  for (const auto& inputs : example.template_inputs) {
    const auto& program = example.programs.at(inputs.tile);
    const auto plans = quarn_runtime::static_codegen::plan_static_templates(
        program, inputs.plan_addresses, inputs.plan_rows, inputs.plan_patches, inputs.regions,
        inputs.cursor, inputs.cyclic);
    ASSERT_TRUE(plans.has_value()) << plans.error();
    // A template plan appears only with two or more layers, and then holds one record per layer;
    // one layer gives no plan.
    ASSERT_EQ(plans->plans.size(), options.layers >= 2 ? 1U : 0U);
    if (options.layers >= 2) {
      EXPECT_EQ(plans->plans[0].records.size(), options.layers);
    }

    const auto runs = quarn_runtime::static_codegen::plan_exchange_compute_runs(
        program, inputs.plan_addresses, inputs.cursor, true);
    ASSERT_TRUE(runs.has_value()) << runs.error();
    // Each sampled program yields exactly one exchange-compute run of four iterations, whatever
    // the layer count.
    ASSERT_EQ(runs->runs.size(), 1U);
    EXPECT_EQ(runs->runs[0].iterations, 4U);
  }

  // Weights are stored flat, so their count is the product of the two shape dimensions, and every
  // value must be finite.
  ASSERT_EQ(example.weights.size(), example.weights_shape[0] * example.weights_shape[1]);
  EXPECT_TRUE(std::ranges::all_of(example.weights, [](float v) { return std::isfinite(v); }));
}

// The name generator joins the counts into names such as "1472Tiles24Layers", because parameter
// names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, ExamplePlanning,
                         testing::Values(ExampleOptions{.tiles = 1472, .layers = 24},
                                         ExampleOptions{.tiles = 48, .layers = 3},
                                         // The first layer whose weights lie above the outputs,
                                         // and the most the tiles hold.
                                         ExampleOptions{.tiles = 16, .layers = 25},
                                         ExampleOptions{.tiles = 16, .layers = 100},
                                         ExampleOptions{.tiles = 5, .layers = 1}),
                         [](const testing::TestParamInfo<ExampleOptions>& size) {
                           return std::to_string(size.param.tiles) + "Tiles" +
                                  std::to_string(size.param.layers) + "Layers";
                         });

// Zero tiles, 1473 tiles, zero layers and 101 layers each throw; the suite's sizes all lie within
// these bounds.
TEST(Example, RejectsImpossibleSizes) {
  EXPECT_THROW((void)quarn_workloads::make_example({.tiles = 0, .layers = 1}),
               std::invalid_argument);
  EXPECT_THROW((void)quarn_workloads::make_example({.tiles = 1473, .layers = 1}),
               std::invalid_argument);
  EXPECT_THROW((void)quarn_workloads::make_example({.tiles = 8, .layers = 0}),
               std::invalid_argument);
  EXPECT_THROW((void)quarn_workloads::make_example({.tiles = 8, .layers = 101}),
               std::invalid_argument);
}

// Two builds with equal options must compare equal in graph, programs, profile layout, result
// buffer, template inputs and weights.
TEST(Example, IsDeterministic) {
  const auto first = quarn_workloads::make_example({.tiles = 20, .layers = 2});
  const auto second = quarn_workloads::make_example({.tiles = 20, .layers = 2});
  EXPECT_TRUE(first.graph == second.graph && first.programs == second.programs &&
              first.profile_layout == second.profile_layout &&
              first.result_buffer == second.result_buffer &&
              first.template_inputs == second.template_inputs && first.weights == second.weights);
}

}  // namespace
