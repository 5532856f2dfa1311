/*
 * Builds a synthetic encoder workload for a given tile and layer count. The result holds a
 * schedule of allocations, layouts and phases, per-tile lowered programs, host bindings, semantic
 * regions, packed profile words in a result buffer, static-template inputs and a random weight
 * matrix. `make_example` checks the options, and `Builder::build` fills one `Example` in a fixed
 * order, because the profile and template inputs are derived from the programs and schedule that
 * `add_phases` produces. Phase 0 embeds the tokens, each layer takes four phases (exchange,
 * attention, exchange, MLP), and the head ends with exchange/reduce pairs.
 */
#include "quarn/workloads/example.hpp"

#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "quarn/device.hpp"
#include "quarn/exchange.hpp"
#include "quarn/runtime/profile/profile_steps.hpp"
#include "quarn/runtime/profile/schedule_index.hpp"
#include "quarn/workloads/lowered_steps.hpp"
#include "quarn/workloads/phases.hpp"
#include "quarn/workloads/profile_layout.hpp"

namespace quarn_workloads {
namespace {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::LIVE_TO_END;
using quarn_compiler::LoweredTileProgram;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::OpId;
using quarn_compiler::Phase;
using quarn_compiler::TensorId;
using quarn_package::Binding;
using quarn_package::RegionSlice;

// Phases: the embedding, four per layer, then the head's exchange/reduce pairs.
constexpr std::uint64_t PHASES_PER_LAYER = 4;
// Each head round is an exchange phase followed by a reduce phase, so the head spans eight phases.
constexpr std::uint64_t HEAD_ROUNDS = 4;
// Bytes each tile sends per exchange; exchange rows state this as 256 four-byte words.
constexpr std::uint32_t TRANSFER_BYTES = 0x400;

// Tile addresses. The transient tokens, embedding and projection outputs sit in the elements
// [0x5c000, 0x68000) that the measured executables take, so relocation moves them; the weights
// of the first 24 layers fill [0x68000, 0x7a000) and leave the element [0x7c000, 0x80000) free
// for code; those of further layers go above the MLP outputs, from 0x92000.
constexpr std::uint32_t TOKENS_ADDRESS = 0x5C000;
constexpr std::uint32_t TOKENS_SIZE = 0x400;
constexpr std::uint32_t EMBEDDING_ADDRESS = 0x60000;
constexpr std::uint32_t EMBEDDING_SIZE = 0x800;
constexpr std::uint32_t PROJECTION_ADDRESS = 0x64000;
constexpr std::uint32_t PROJECTION_SIZE = 0x1000;
constexpr std::uint32_t HEAD_VIEW_OFFSET = 0x400;
constexpr std::uint32_t HEAD_VIEW_SIZE = 0x400;
constexpr std::uint32_t ATTENTION_WEIGHTS = 0x68000;
constexpr std::uint32_t ATTENTION_WEIGHT_SIZE = 0x800;
constexpr std::uint32_t MLP_WEIGHTS = 0x74000;
constexpr std::uint32_t MLP_WEIGHT_SIZE = 0x400;
constexpr std::uint32_t FIRST_STAGING = 0x80000;
constexpr std::uint32_t SECOND_STAGING = 0x84000;
constexpr std::uint32_t MLP_OUTPUT = 0x90000;
constexpr std::uint32_t MLP_OUTPUT_SIZE = 0x1000;
constexpr std::uint32_t LOW_WEIGHT_LAYERS = 24;
constexpr std::uint32_t MAX_LAYERS = 100;
constexpr std::uint32_t HIGH_WEIGHTS = 0x92000;
constexpr std::uint32_t POOLED_ADDRESS = 0xE0000;
constexpr std::uint32_t POOLED_SIZE = 0x400;

// Tensors: three shared ones, then five per layer.
constexpr TensorId TOKENS{0};
constexpr TensorId EMBEDDING{1};
constexpr TensorId POOLED{2};
// Layer l owns ids 10l + 10 through 10l + 14, which stay clear of the shared ids 0 to 2 and of
// every other layer's ids.
constexpr TensorId attention_weight(std::uint64_t layer) {
  return {10 + 10 * layer};
}
constexpr TensorId mlp_weight(std::uint64_t layer) {
  return {11 + 10 * layer};
}
constexpr TensorId projection(std::uint64_t layer) {
  return {12 + 10 * layer};
}
constexpr TensorId head_view(std::uint64_t layer) {
  return {13 + 10 * layer};
}
constexpr TensorId mlp_output(std::uint64_t layer) {
  return {14 + 10 * layer};
}

// Where layer `layer`'s weights lie: the attention weights of the low layers, then their MLP
// weights; above the MLP outputs, the same for the further layers.
constexpr std::uint32_t attention_weight_address(std::uint64_t layer) {
  // For example, layer 5 gets 0x68000 + 5 * 0x800 = 0x6A800, and layer 30 gets 0x92000 + 6 * 0x800
  // = 0x95000.
  const auto index = static_cast<std::uint32_t>(layer);
  if (index < LOW_WEIGHT_LAYERS) return ATTENTION_WEIGHTS + index * ATTENTION_WEIGHT_SIZE;
  return HIGH_WEIGHTS + (index - LOW_WEIGHT_LAYERS) * ATTENTION_WEIGHT_SIZE;
}
constexpr std::uint32_t mlp_weight_address(std::uint64_t layer) {
  const auto index = static_cast<std::uint32_t>(layer);
  if (index < LOW_WEIGHT_LAYERS) return MLP_WEIGHTS + index * MLP_WEIGHT_SIZE;
  // High MLP weights start after room for the attention weights of all 76 high layers, at 0x92000
  // + 76 * 0x800 = 0xB8000. Layer 30's MLP weights therefore sit at 0xB8000 + 6 * 0x400 = 0xB9800.
  return HIGH_WEIGHTS + (MAX_LAYERS - LOW_WEIGHT_LAYERS) * ATTENTION_WEIGHT_SIZE +
         (index - LOW_WEIGHT_LAYERS) * MLP_WEIGHT_SIZE;
}
// The low attention block ends exactly where the low MLP block begins.
static_assert(ATTENTION_WEIGHTS + LOW_WEIGHT_LAYERS * ATTENTION_WEIGHT_SIZE == MLP_WEIGHTS);
// mlp_weight_address(100) is the end of layer 99's MLP weights, 0xCB000, so every permitted
// layer's weights stay below the pooled buffer.
static_assert(mlp_weight_address(MAX_LAYERS) <= POOLED_ADDRESS);

// The embedding takes phase 0; the layers follow.
constexpr std::uint64_t FIRST_LAYER_PHASE = 1;
// Start of the layer's phase range as given by `layer_phases`; `layer_base(layers_)` is the first
// phase after the last layer.
std::uint64_t layer_base(std::uint64_t layer) {
  return layer_phases(FIRST_LAYER_PHASE, PHASES_PER_LAYER, layer).start;
}
// Tiles 3, 7, 11 and so on sit out the MLP phase and record an idle step instead.
constexpr bool runs_mlp(std::uint16_t tile) {
  return tile % 4 != 3;
}

class Builder {
 public:
  Builder(const ExampleOptions& options)
      : tiles_(options.tiles),
        layers_(options.layers),
        topology_(quarn_exchange::Topology::vx40()) {}

  // Order matters here: `add_profile` reads the schedule and programs that `add_phases` fills, and
  // `add_template_inputs` walks the exchange steps in those programs.
  Example build() {
    auto& schedule = example_.graph.schedule;
    schedule.tile_count = tiles_;
    example_.programs.resize(tiles_);
    for (std::uint16_t t = 0; t < tiles_; ++t) example_.programs[t].tile = t;
    add_allocations();
    add_layouts();
    add_host_data();
    add_phases();
    // Every tile reserves the transient element holding tokens and embedding, and the element
    // holding the projection outputs, which are the areas relocation moves.
    example_.reservations.assign(
        tiles_, {quarn::AddressRange{0x5C000, 0x64000}, quarn::AddressRange{0x64000, 0x68000}});
    add_semantic_regions();
    add_profile();
    add_template_inputs();
    add_weights();
    return std::move(example_);
  }

 private:
  [[nodiscard]] std::uint64_t head_base() const { return layer_base(layers_); }
  [[nodiscard]] std::uint64_t phase_count() const { return head_base() + 2 * HEAD_ROUNDS; }
  // Programs, allocations and initial buffers use logical tile numbers; host slices and exchange
  // rows go through the topology's physical numbering.
  [[nodiscard]] std::uint16_t physical(std::uint16_t tile) const {
    return topology_.logical_to_physical[tile];
  }

  void allocate(std::uint16_t tile, TensorId tensor, std::uint32_t address, std::uint32_t size,
                std::uint64_t from, std::uint64_t until, AllocationKind kind) {
    example_.graph.schedule.allocations.push_back(Allocation{.tensor = tensor,
                                                             .tile = tile,
                                                             .address = address,
                                                             .size = size,
                                                             .live_from = from,
                                                             .live_until = until,
                                                             .kind = kind});
  }

  // Tokens and the embedding live only around the embedding phase, while weights live to the end.
  // Each layer's buffers are given live ranges counted from that layer's base phase.
  void add_allocations() {
    const AllocationKind home{AllocationKind::Home{}};
    auto staging = [](std::uint64_t phase) {
      return AllocationKind{AllocationKind::ExchangeStaging{.phase = phase}};
    };
    example_.graph.schedule.allocations.reserve(std::size_t{tiles_} *
                                                (5 + 8 * std::size_t{layers_}));
    for (std::uint16_t t = 0; t < tiles_; ++t) {
      allocate(t, TOKENS, TOKENS_ADDRESS, TOKENS_SIZE, 0, 1, home);
      allocate(t, EMBEDDING, EMBEDDING_ADDRESS, EMBEDDING_SIZE, 0, 2, home);
      for (std::uint64_t l = 0; l < layers_; ++l) {
        const std::uint64_t base = layer_base(l);
        const auto index = static_cast<std::uint32_t>(l);
        allocate(t, attention_weight(l), attention_weight_address(l), ATTENTION_WEIGHT_SIZE, 0,
                 LIVE_TO_END, home);
        allocate(t, mlp_weight(l), mlp_weight_address(l), MLP_WEIGHT_SIZE, 0, LIVE_TO_END, home);
        const TensorId incoming = l == 0 ? EMBEDDING : mlp_output(l - 1);
        // The incoming tensor is the embedding for layer 0 and the previous layer's MLP output
        // afterwards; it is received in the exchange at `base`.
        allocate(t, incoming, FIRST_STAGING, TRANSFER_BYTES, base, base + 2, staging(base));
        allocate(t, projection(l), PROJECTION_ADDRESS, PROJECTION_SIZE, base + 1, base + 4, home);
        // The head view aliases the projection's bytes from offset 0x400 rather than taking
        // separate storage.
        allocate(t, head_view(l), PROJECTION_ADDRESS + HEAD_VIEW_OFFSET, HEAD_VIEW_SIZE, base + 1,
                 base + 4, AllocationKind{AllocationKind::HomeAlias{.source = projection(l)}});
        allocate(t, projection(l), SECOND_STAGING, TRANSFER_BYTES, base + 2, base + 4,
                 staging(base + 2));
        // Layer parity switches the output between 0x90000 and 0x91000, so consecutive layers
        // write their outputs to different addresses.
        allocate(t, mlp_output(l), MLP_OUTPUT + (index % 2) * MLP_OUTPUT_SIZE, MLP_OUTPUT_SIZE,
                 base + 3, base + 6, home);
      }
      allocate(t, POOLED, POOLED_ADDRESS, POOLED_SIZE, head_base(), LIVE_TO_END, home);
      for (std::uint64_t k = 0; k < HEAD_ROUNDS; ++k) {
        const std::uint64_t phase = head_base() + 2 * k;
        allocate(t, POOLED, FIRST_STAGING, TRANSFER_BYTES, phase, phase + 2, staging(phase));
      }
    }
  }

  void add_layouts() {
    // Every tensor spans all tiles with alignment 32; only the sharding differs between tensors.
    const std::vector<std::uint16_t> all = logical_tiles(tiles_);
    auto layout = [&](TensorId tensor, quarn_compiler::Sharding sharding) {
      example_.graph.schedule.layouts.push_back(
          {.tensor = tensor, .tiles = all, .sharding = sharding, .alignment = 32});
    };
    layout(TOKENS, quarn_compiler::Sharding::Rows);
    layout(EMBEDDING, quarn_compiler::Sharding::Rows);
    layout(POOLED, quarn_compiler::Sharding::Replicated);
    for (std::uint64_t l = 0; l < layers_; ++l) {
      layout(attention_weight(l), quarn_compiler::Sharding::Columns);
      layout(mlp_weight(l), quarn_compiler::Sharding::Columns);
      layout(projection(l), quarn_compiler::Sharding::Heads);
      layout(head_view(l), quarn_compiler::Sharding::Heads);
      layout(mlp_output(l), quarn_compiler::Sharding::Rows);
    }
  }

  // Host bindings name physical tiles; the token slices and the position table lie inside
  // transient allocations that relocation moves, so they must follow.
  void add_host_data() {
    auto& graph = example_.graph;
    auto binding = [&](std::string name, std::string dtype, std::uint32_t address,
                       std::uint32_t size) {
      // The shape is tiles by elements at two bytes per u16 or f16 element, so a 0x400-byte token
      // slice gives 512 elements per tile.
      Binding result{.name = std::move(name),
                     .dtype = std::move(dtype),
                     .shape = {tiles_, size / 2},
                     .slices = {}};
      result.slices.reserve(tiles_);
      for (std::uint16_t t = 0; t < tiles_; ++t) {
        // Slices lie back to back in the file in logical tile order while naming physical tiles;
        // for example, logical tile 3's tokens start at file byte 0xC00.
        result.slices.push_back(RegionSlice{.tile = physical(t),
                                            .tile_address = address,
                                            .file_offset = std::uint64_t{size} * t,
                                            .size = size});
      }
      return result;
    };
    graph.host_inputs.push_back(binding("tokens", "u16", TOKENS_ADDRESS, TOKENS_SIZE));
    for (std::uint64_t l = 0; l < layers_; ++l) {
      graph.host_weights.push_back(binding(fmt_layer(l, "attention.weight"), "f16",
                                           attention_weight_address(l), ATTENTION_WEIGHT_SIZE));
      graph.host_weights.push_back(
          binding(fmt_layer(l, "mlp.weight"), "f16", mlp_weight_address(l), MLP_WEIGHT_SIZE));
    }
    graph.host_outputs.push_back(binding("pooled", "f16", POOLED_ADDRESS, POOLED_SIZE));
    graph.outputs.push_back(binding("pooled", "f16", POOLED_ADDRESS, POOLED_SIZE));
    for (std::uint16_t t = 0; t < tiles_; ++t) {
      // Each tile starts with a four-word table inside its token slice whose first word is the
      // tile's logical number. The first eight words of its pooled buffer are zeroed.
      graph.initial_buffers.push_back(
          {.tile = t, .address = TOKENS_ADDRESS + 0x200, .words = {t, 0x3F800000U, 0, 1}});
      graph.initial_buffers.push_back(
          {.tile = t, .address = POOLED_ADDRESS, .words = std::vector<std::uint32_t>(8, 0)});
    }
  }

  // Produces names such as encoder.layer3.mlp.weight.
  static std::string fmt_layer(std::uint64_t layer, std::string_view what) {
    return "encoder.layer" + std::to_string(layer) + "." + std::string(what);
  }

  // Appends the command of `call` to its compute phase and its lowered step to the tile's program.
  void add_call(Phase::Compute& compute, std::uint16_t tile, Call call) {
    compute.commands.push_back(kernel_command(call, tile));
    example_.programs[tile].steps.push_back(compute_step(std::move(call)));
  }

  // Every tile sends `tensor` to the tile `distance` further on, into the staging buffer there.
  void add_exchange(std::uint64_t phase, TensorId tensor, std::uint16_t distance,
                    std::uint32_t staging) {
    // Only tiles that appear as transfer sources get an exchange step, whose row holds the
    // destination's physical tile, the staging address and the size in words. The phase is
    // appended after the steps, so `phase` must equal the index this phase gets in the schedule.
    Phase::Exchange exchange = ring_exchange(tiles_, tensor, distance, TRANSFER_BYTES, staging);
    for (const auto& transfer : exchange.transfers) {
      example_.programs[transfer.source_tile].steps.push_back(exchange_step(
          phase, 0,
          {activity_word(true), physical(transfer.destination_tile), staging, TRANSFER_BYTES / 4}));
    }
    example_.graph.schedule.phases.push_back({std::move(exchange)});
  }

  void add_phases() {
    auto& phases = example_.graph.schedule.phases;
    phases.reserve(phase_count());
    for (auto& program : example_.programs) program.steps.reserve(phase_count());

    // The embedding uses op 0; every other compute phase uses its own phase number as the op id.
    Phase::Compute embed{.op = OpId{0}, .commands = {}};
    for (std::uint16_t t = 0; t < tiles_; ++t) {
      add_call(embed, t,
               {.phase = 0,
                .output = EMBEDDING,
                .output_address = EMBEDDING_ADDRESS,
                .inputs = {{TOKENS, TOKENS_ADDRESS}},
                .arguments = {512},
                .specialization = kernel_key("embedding_lookup_f16", {512, 1024}, ""),
                .metadata = {{"label", "token embedding"}}});
    }
    phases.push_back({std::move(embed)});

    for (std::uint64_t l = 0; l < layers_; ++l) {
      const std::uint64_t base = layer_base(l);
      const auto index = static_cast<std::uint32_t>(l);
      const std::string layer = std::to_string(l);
      // Moves each tile's input one tile along the ring into FIRST_STAGING, where the attention
      // call reads it.
      add_exchange(base, l == 0 ? EMBEDDING : mlp_output(l - 1), 1, FIRST_STAGING);

      Phase::Compute attention{.op = OpId{base + 1}, .commands = {}};
      // The metadata places tile t in a grid 32 blocks wide; for example, tile 70 is column 6, row
      // 2.
      for (std::uint16_t t = 0; t < tiles_; ++t) {
        add_call(attention, t,
                 {.phase = base + 1,
                  .output = projection(l),
                  .output_address = PROJECTION_ADDRESS,
                  .inputs = {{l == 0 ? EMBEDDING : mlp_output(l - 1), FIRST_STAGING},
                             {attention_weight(l), attention_weight_address(l)}},
                  .arguments = {64},
                  .specialization = kernel_key("gemm_f16", {64, 64, 192}, "inner-block"),
                  .metadata = {{"layer", layer},
                               {"output_block_column", std::to_string(t % 32)},
                               {"output_block_row", std::to_string(t / 32)}}});
      }
      phases.push_back({std::move(attention)});

      // The projection travels 23 tiles along the ring into SECOND_STAGING, where the MLP call
      // reads it next to the local head view.
      add_exchange(base + 2, projection(l), 23, SECOND_STAGING);

      Phase::Compute mlp{.op = OpId{base + 3}, .commands = {}};
      for (std::uint16_t t = 0; t < tiles_; ++t) {
        // An idle step keeps this phase present in the programs of tiles that do no MLP work.
        if (!runs_mlp(t)) {
          example_.programs[t].steps.push_back(idle_step(base + 3));
          continue;
        }
        add_call(mlp, t,
                 {.phase = base + 3,
                  .output = mlp_output(l),
                  .output_address = MLP_OUTPUT + (index % 2) * MLP_OUTPUT_SIZE,
                  .inputs = {{head_view(l), PROJECTION_ADDRESS + HEAD_VIEW_OFFSET},
                             {projection(l), SECOND_STAGING},
                             {mlp_weight(l), mlp_weight_address(l)}},
                  .arguments = {64},
                  .specialization = kernel_key("gemm_f16", {64, 256, 64}, "mlp"),
                  .metadata = {{"label", "layer " + layer + " MLP"}, {"layer", layer}}});
      }
      phases.push_back({std::move(mlp)});
    }

    // Each round moves the pooled buffer one tile along and feeds the received copy and the local
    // copy into one reduce call.
    for (std::uint64_t k = 0; k < HEAD_ROUNDS; ++k) {
      const std::uint64_t phase = head_base() + 2 * k;
      add_exchange(phase, POOLED, 1, FIRST_STAGING);
      Phase::Compute reduce{.op = OpId{phase + 1}, .commands = {}};
      for (std::uint16_t t = 0; t < tiles_; ++t) {
        add_call(reduce, t,
                 {.phase = phase + 1,
                  .output = POOLED,
                  .output_address = POOLED_ADDRESS,
                  .inputs = {{POOLED, FIRST_STAGING}, {POOLED, POOLED_ADDRESS}},
                  .arguments = {},
                  .specialization = kernel_key("reduce_add_f16", {512}, "pool"),
                  .metadata = {{"label", "pooling"}}});
      }
      phases.push_back({std::move(reduce)});
    }
  }

  void add_semantic_regions() {
    auto& regions = example_.semantic_regions;
    regions.push_back({.name = "embedding", .phases = {0, 1}});
    for (std::uint64_t l = 0; l < layers_; ++l) {
      regions.push_back({.name = "encoder.layer" + std::to_string(l),
                         .phases = layer_phases(FIRST_LAYER_PHASE, PHASES_PER_LAYER, l)});
    }
    // The head region runs from the first phase after the layers up to the total phase count.
    regions.push_back({.name = "head", .phases = {head_base(), phase_count()}});
  }

  // Every sixteenth tile is measured at phase granularity; tiles recording a pair of words per
  // step alternate with tiles recording one word per boundary. Cycle counts grow with the work of
  // each step and start at an arbitrary counter value, as on the device.
  void add_profile() {
    // The result buffer starts with a 256-byte header, and the profile words follow at that
    // offset.
    constexpr std::uint64_t HEADER_BYTES = 256;
    auto& layout = example_.profile_layout;
    layout.output_offset = HEADER_BYTES;
    const quarn_runtime::ProfileScheduleIndex index(example_.graph.schedule);
    std::vector<std::uint8_t> words;
    auto push_word = [&](std::uint32_t word) {
      // Words are written least significant byte first.
      for (int b = 0; b < 4; ++b) words.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
    };
    // Tiles 0, 32, 64 and so on record boundaries; tiles 16, 48, 80 and so on record pairs.
    for (std::uint16_t t = 0; t < tiles_; t += 16) {
      auto profile = quarn_runtime::profile_steps(index, example_.programs[t],
                                                  quarn_runtime::ProfileGranularity::Phase);
      const bool boundary = (t / 16) % 2 == 0;
      std::uint32_t cycle = 0xFFF00000U + 977U * t;  // wraps during the run on some tiles
      const std::uint32_t tile = t;
      auto duration = [&](const quarn_package::ProfileStep& step) -> std::uint32_t {
        switch (step.kind) {
          case quarn_package::ProfileStepKind::Compute:
            // For example, tile 16 in phase 5 computes for 18000 + 37 * 16 + 11 * 5 = 18647
            // cycles.
            return 18000U + 37U * (tile % 61U) + 11U * (step.phase % 17U);
          case quarn_package::ProfileStepKind::Exchange:
            return 2400U + 5U * (tile % 13U);
          case quarn_package::ProfileStepKind::Synchronization:
            return 300U + 29U * ((tile + step.phase) % 23U);
          case quarn_package::ProfileStepKind::Idle:
            return 150;
        }
        return 0;
      };
      // Boundary tiles write one start word and then one end word per step, giving n + 1 words for
      // n steps. Pair tiles write, for each step, a start 40 cycles after the previous end
      // followed by its end, giving 2n words.
      if (boundary) push_word(cycle);
      for (const auto& step : profile.steps) {
        if (!boundary) push_word(cycle += 40);
        cycle += duration(step);
        push_word(cycle);
      }
      // The words just written start where the previous tile's end.
      append_packed_tile(layout, physical(t), std::move(profile.steps), boundary);
    }
    // The header holds the byte pattern i * 13 + 7, cut to eight bits.
    example_.result_buffer.assign(HEADER_BYTES, 0);
    for (std::size_t i = 0; i < HEADER_BYTES; ++i) {
      example_.result_buffer[i] = static_cast<std::uint8_t>(i * 13 + 7);
    }
    example_.result_buffer.insert(example_.result_buffer.end(), words.begin(), words.end());
  }

  // The encoder layers form one template; plan rows carry the destination and a layer-dependent
  // plan word, and every second exchange of a layer rewrites its sender instruction.
  void add_template_inputs() {
    // Only tiles 0, 64, 128 and so on get template inputs, with code emitted from 0x7C000, the
    // element left free for code.
    for (std::uint16_t t = 0; t < tiles_; t += 64) {
      TemplateInputs inputs{.tile = t,
                            .plan_addresses = {},
                            .plan_rows = {},
                            .plan_patches = {},
                            .regions = {},
                            .cursor = 0x7C000,
                            .cyclic = true};
      // The layer template region is added only when there are at least two layers.
      if (layers_ >= 2) {
        inputs.regions.push_back(
            encoder_layer_region(FIRST_LAYER_PHASE, PHASES_PER_LAYER, layers_));
      }
      std::uint32_t exchange = 0;
      for (const auto& step : example_.programs[t].steps) {
        const auto* lowered = std::get_if<LoweredTileStep::Exchange>(&step.value);
        if (lowered == nullptr) continue;
        // Plan rows sit 0x40 bytes apart starting at 0x7D000; for example, this tile's exchange
        // number 3 uses 0x7D0C0.
        const std::uint32_t plan = 0x7D000 + exchange * 0x40;
        const auto& words = quarn_compiler::row_words(*lowered);
        inputs.plan_addresses.push_back(plan);
        // A row holds the exchange's first four row words, its phase and four zero words.
        inputs.plan_rows.push_back({words[0], words[1], words[2], words[3],
                                    static_cast<std::uint32_t>(lowered->phase), 0, 0, 0, 0});
        // Patches run parallel to plan rows, with nullopt for even exchanges, so each row's patch
        // shares its index. The patched word sits 8 bytes into the row, which is word offset 2.
        if (exchange % 2 == 1) {
          inputs.plan_patches.push_back(quarn_runtime::static_codegen::StaticPlanPatch{
              .word_address = plan + 8, .word_offset = 2, .instruction = 0x78000000U + exchange});
        } else {
          inputs.plan_patches.push_back(std::nullopt);
        }
        ++exchange;
      }
      example_.template_inputs.push_back(std::move(inputs));
    }
  }

  // A 256 x 512 weight matrix, normally distributed with a few large outliers per row.
  void add_weights() {
    example_.weights_shape = {256, 512};
    // The fixed seed makes every build produce the same weights. Each element draws exactly once,
    // outlier or not, so the draw sequence stays aligned with the indices.
    std::mt19937 engine(1472);
    std::normal_distribution<float> normal(0.0F, 0.02F);
    example_.weights.resize(256 * 512);
    for (std::size_t i = 0; i < example_.weights.size(); ++i) {
      // Indices that are multiples of 509 are scaled by 300, giving a standard deviation of 6.
      // Because 509 is three less than the row length of 512, each outlier's column moves down by
      // three per row.
      example_.weights[i] = i % 509 == 0 ? 3.0F * normal(engine) * 100.0F : normal(engine);
    }
  }

  std::uint16_t tiles_;
  std::uint16_t layers_;
  // Maps logical tile numbers to the vx40 device's physical ones.
  quarn_exchange::Topology topology_;
  Example example_;
};

}  // namespace

Example make_example(const ExampleOptions& options) {
  // Tiles must run from 1 to the device's tile count and layers from 1 to MAX_LAYERS, the bound
  // that the weight-address static_assert checks.
  if (options.tiles == 0 || options.tiles > quarn::device::VX40_TILE_COUNT) {
    throw std::invalid_argument("example tile count must be between 1 and 1472");
  }
  if (options.layers == 0) throw std::invalid_argument("example needs at least one layer");
  if (options.layers > MAX_LAYERS) {
    throw std::invalid_argument("example layers must be at most 100: their weights fill the tiles");
  }
  return Builder(options).build();
}

}  // namespace quarn_workloads
