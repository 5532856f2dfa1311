#pragma once

// A complete, realistic input set for every planner, built in memory from fixed formulas: an
// encoder of `layers` layers compiled for `tiles` tiles of the vx40 device, with its allocations
// (resident weights, transient activations inside the elements that measured executables will
// take, aliases, exchange staging buffers), bindings and initial buffers, one lowered program per
// tile, the reservations relocation needs, a profile layout of sampled tiles with a synthetic host
// result buffer, semantic regions, the template and run planning inputs of sampled tiles, and a
// float32 tensor to quantize. The same options always give the same example.
//
// Per tile and layer, the phases are: an exchange of the previous activation to the next tile, the
// attention projection GEMM, an exchange of its output 23 tiles on, and the MLP GEMM (idle on every
// fourth tile). An embedding phase comes first and a pooling head of four identical
// exchange/reduce pairs last, which the run planner turns into one table-driven run.

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/compiler/lowered.hpp"
#include "quarn/range.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/runtime/profile/semantic_regions.hpp"
#include "quarn/runtime/static_codegen/template_plan.hpp"

namespace quarn_workloads {

struct ExampleOptions {
  // At most the 1,472 tiles of the vx40 device.
  std::uint16_t tiles = 1472;
  std::uint16_t layers = 24;
};

// What template and run planning take beside the lowered program of `tile`: one plan address,
// row and patch per exchange step of the program, in step order, the template regions, and the
// address their storage starts at.
struct TemplateInputs {
  std::uint16_t tile{};
  std::vector<std::uint32_t> plan_addresses;
  std::vector<std::vector<std::uint32_t>> plan_rows;
  std::vector<std::optional<quarn_runtime::static_codegen::StaticPlanPatch>> plan_patches;
  std::vector<quarn_runtime::StaticTemplateRegion> regions;
  std::uint32_t cursor{};
  bool cyclic = false;

  friend bool operator==(const TemplateInputs&, const TemplateInputs&) = default;
};

struct Example {
  quarn_runtime::ExecutableGraph graph;
  // One lowered program per logical tile, in tile order.
  std::vector<quarn_compiler::LoweredTileProgram> programs;
  // Indexed by logical tile: the elements the measured executables will occupy.
  std::vector<quarn_runtime::ExecutableReservation> reservations;
  std::vector<quarn_runtime::StaticProfileRegion> semantic_regions;
  // Phase-granularity profile of every sixteenth tile, and the buffer a measured run returned.
  quarn_runtime::ProfileLayout profile_layout;
  std::vector<std::uint8_t> result_buffer;
  // Template planning inputs of every 64th tile; their plan addresses serve the run planner.
  std::vector<TemplateInputs> template_inputs;
  // A weight matrix to quantize, `weights_shape` row-major.
  std::vector<float> weights;
  std::vector<std::uint64_t> weights_shape;
};

// Where the example's runtime image ends, the first address a placement may use above it.
inline constexpr std::uint32_t EXAMPLE_RUNTIME_END = 0x5C000;
// The clock of the device that recorded the example's result buffer.
inline constexpr std::uint64_t EXAMPLE_CLOCK_HZ = 1'850'000'000;

// Throws std::invalid_argument for no tiles, more tiles than the vx40 device has, no layers or
// more than 100.
[[nodiscard]] Example make_example(const ExampleOptions& options = {});

}  // namespace quarn_workloads
