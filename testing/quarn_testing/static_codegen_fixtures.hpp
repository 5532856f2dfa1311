#pragma once

// Values, records and programs of template and exchange/compute run scenarios, shared by the
// self-checks and the unit tests.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn/compiler/lowered.hpp"
#include "quarn/exchange.hpp"
#include "quarn/runtime/static_codegen/template_plan.hpp"
#include "quarn_testing/lowered_steps.hpp"

namespace quarn_testing::static_codegen {

// Shorthands for the template values and record words that checks and tests compare against.
inline quarn_runtime::static_codegen::TemplateValue constant(std::uint32_t value) {
  using quarn_runtime::static_codegen::TemplateValue;
  return TemplateValue{TemplateValue::Constant{value}};
}
inline quarn_runtime::static_codegen::TemplateValue record(std::uint16_t slot) {
  using quarn_runtime::static_codegen::TemplateValue;
  return TemplateValue{TemplateValue::Record{slot}};
}
inline quarn_runtime::static_codegen::StaticTemplateRecordWord number(std::uint32_t value) {
  using quarn_runtime::static_codegen::StaticTemplateRecordWord;
  return StaticTemplateRecordWord{StaticTemplateRecordWord::Value{value}};
}
inline quarn_runtime::static_codegen::StaticTemplateRecordWord symbol(const char* name) {
  using quarn_runtime::static_codegen::StaticTemplateRecordWord;
  return StaticTemplateRecordWord{StaticTemplateRecordWord::Symbol{name}};
}

// An exchange in epoch 0 of `phase` whose one-word row is the activity word of `active`.
inline quarn_compiler::LoweredTileStep exchange_step(std::uint64_t phase, bool active) {
  return quarn_testing::exchange_step(phase, 0, {activity_word(active)});
}

using quarn_testing::compute_step;

// The program of tile 7 holding `steps`.
inline quarn_compiler::LoweredTileProgram tile7_program(
    std::vector<quarn_compiler::LoweredTileStep> steps) {
  return {.tile = 7, .steps = std::move(steps)};
}

// One tile's work rotating between two instances of "encoder_layer": instance 0 (phases 0 and
// 1) exchanges and calls gemm_f16_accumulate and add_f16; instance 1 (phases 2 and 3) has an idle
// exchange and calls only add_f16, with another input.
struct RotatedWorkInputs {
  quarn_compiler::LoweredTileProgram program = tile7_program({
      exchange_step(0, true),
      compute_step(1, 0x54000, {}),
      compute_step(1, 0x58000, {}, "add_f16"),
      exchange_step(2, false),
      compute_step(3, 0x5C000, {}, "add_f16"),
  });
  std::vector<std::uint32_t> plan_addresses{0x52000, 0x52020};
  std::vector<std::vector<std::uint32_t>> plan_rows{{1, 2, 3}, {1, 2, 4}};
  std::vector<std::optional<quarn_runtime::static_codegen::StaticPlanPatch>> plan_patches{
      quarn_runtime::static_codegen::StaticPlanPatch{
          .word_address = 0x52004, .word_offset = 1, .instruction = 0x78001238},
      std::nullopt};
  std::vector<quarn_runtime::StaticTemplateRegion> regions{
      {.name = "encoder_layer", .phase_instances = {{0, 2}, {2, 4}}}};
  std::uint32_t cursor = 0x53002;
};

}  // namespace quarn_testing::static_codegen
