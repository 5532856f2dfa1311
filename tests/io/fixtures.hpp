#pragma once

// Small models that use every field of their file format, and the example files written from
// them under docs/examples/.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quarn/runtime/executable_graph.hpp"

namespace quarn_io_test {

inline std::filesystem::path example_path(std::string_view name) {
  return std::filesystem::path(QUARN_SOURCE_DIR) / "docs" / "examples" / name;
}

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
  schedule.layouts = {
      {.tensor = TensorId{0}, .tiles = {0, 1}, .sharding = Sharding::Rows, .alignment = 8},
      {.tensor = TensorId{1}, .tiles = {0, 1}, .sharding = Sharding::Replicated, .alignment = 8},
      {.tensor = TensorId{2}, .tiles = {1}, .sharding = Sharding::Columns, .alignment = 32}};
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
  schedule.allocations = {{.tensor = TensorId{0},
                           .tile = 0,
                           .address = 0x5C000,
                           .size = 512,
                           .live_from = 0,
                           .live_until = LIVE_TO_END,
                           .kind = {AllocationKind::Home{}}},
                          {.tensor = TensorId{1},
                           .tile = 0,
                           .address = 0x5C200,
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
  schedule.peak_sram = {{0, 576}, {1, 256}};
  graph.initial_buffers = {{.tile = 0, .address = 0x5C000, .words = {1, 2, 0xFFFFFFFF}}};
  graph.host_inputs = {
      {.name = "input",
       .dtype = "f32",
       .shape = {2, 16},
       .slices = {{.tile = 0, .tile_address = 0x5C000, .file_offset = 0, .size = 64},
                  {.tile = 1, .tile_address = 0x5C000, .file_offset = 64, .size = 64}}}};
  graph.outputs = {{.name = "logits", .dtype = "f16", .shape = {16}, .slices = {}}};
  return graph;
}

}  // namespace quarn_io_test
