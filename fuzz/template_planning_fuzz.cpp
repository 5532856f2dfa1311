// Template planning against the plain reference planner: the same plans and end cursor, or the
// same message.
//
// Input: a program of up to 24 steps in non-decreasing phase order (exchanges active or idle,
// compute calls of a few kernels, addresses and arguments, idle computes), the per-exchange plan
// addresses, rows and patches, then the regions, the cursor and `cyclic`.

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "quarn/runtime/static_codegen/template_planning.hpp"
#include "quarn_testing/static_codegen_fixtures.hpp"
#include "reference/static_templates_reference.hpp"

namespace {

using quarn_compiler::LoweredTileStep;
using quarn_runtime::StaticTemplateRegion;
using quarn_runtime::static_codegen::StaticPlanPatch;

LoweredTileStep step(quarn_fuzz::FuzzInput& in, std::uint64_t phase) {
  namespace fixtures = quarn_testing::static_codegen;
  static const char* const OPERATIONS[] = {"gemm_f16_accumulate", "add_f16", "softmax_f16"};
  switch (in.below(4)) {
    case 0:
      return fixtures::exchange_step(phase, in.flag());
    case 1:
      return {LoweredTileStep::IdleCompute{.op = quarn_compiler::OpId{phase}, .phase = phase}};
    default: {
      std::vector<std::uint32_t> arguments(in.below(3));
      for (auto& argument : arguments) argument = in.address({0, 0x100000}, 1);
      auto compute = fixtures::compute_step(phase, in.address({0x54000, 0xFFFF8000}, 0x1000),
                                            std::move(arguments), OPERATIONS[in.below(3)]);
      if (in.below(8) == 0) {
        std::get<LoweredTileStep::Compute>(compute.value).command.input_addresses.push_back(0);
      }
      return compute;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarn_fuzz::FuzzInput in(data, size);
  quarn_compiler::LoweredTileProgram program{.tile = 7};
  std::uint64_t phase = 0;
  std::size_t exchanges = 0;
  for (unsigned i = in.below(25); i > 0; --i) {
    // Steps in non-decreasing phase order, as the planner expects them: its binary searches and
    // the reference's counts only agree on such programs.
    phase += in.below(7) / 3;
    program.steps.push_back(step(in, phase));
    exchanges += std::holds_alternative<LoweredTileStep::Exchange>(program.steps.back().value);
  }
  std::vector<std::uint32_t> addresses(in.below(static_cast<unsigned>(exchanges) + 2));
  for (auto& address : addresses) address = in.address({0x52000, 0x100000}, 4);
  std::vector<std::vector<std::uint32_t>> rows(in.below(static_cast<unsigned>(exchanges) + 2));
  for (auto& row : rows) {
    row.resize(in.below(4));
    for (auto& word : row) word = in.below(3) == 0 ? in.take<std::uint32_t>() : in.below(4);
  }
  std::vector<std::optional<StaticPlanPatch>> patches(
      in.below(static_cast<unsigned>(exchanges) + 2));
  for (auto& patch : patches) {
    if (in.flag()) {
      patch = StaticPlanPatch{.word_address = in.address({0x52000}, 4),
                              .word_offset = static_cast<std::uint16_t>(in.below(3)),
                              .instruction = in.take<std::uint32_t>()};
    }
  }
  std::vector<StaticTemplateRegion> regions(in.below(3));
  std::uint64_t start = 0;
  for (auto& region : regions) {
    region.name = "layer";
    start += in.below(3);
    const std::uint64_t length = in.below(5);
    for (unsigned i = in.below(4); i > 0; --i) {
      const std::uint64_t skew = in.below(8) == 0 ? in.below(3) : 0;
      region.phase_instances.push_back({start + skew, start + length});
      start += length;
    }
  }
  const std::uint32_t cursor = in.address({0x53000, 0xFFFFFF00}, 1);
  const bool cyclic = in.flag();

  const auto plans = quarn_runtime::static_codegen::plan_static_templates(
      program, addresses, rows, patches, regions, cursor, cyclic);
  const auto expected = quarn_reference::plan_static_templates(program, addresses, rows, patches,
                                                               regions, cursor, cyclic);
  const auto show = [](const auto& result) {
    if (result) return (std::ostringstream() << *result).str();
    return "error: " + result.error().message();
  };
  if (show(plans) != show(expected) || plans != expected) {
    std::cerr << "planner:   " << show(plans) << "\nreference: " << show(expected) << '\n';
    std::abort();
  }
  return 0;
}
