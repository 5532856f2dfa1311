#pragma once

// A schedule lowered for one tile: the ordered steps that tile executes, and the records of the
// exchange lowering that produces their instruction rows.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/schedule.hpp"

namespace quarn_compiler {

// A kernel command bound to tile addresses; `input_addresses` is parallel to `inputs`.
struct LoweredComputeCommand {
  OpId op;
  std::uint64_t phase{};
  TensorId output;
  std::vector<TensorId> inputs;
  std::uint32_t output_address{};
  std::vector<std::uint32_t> input_addresses;
  std::vector<std::uint32_t> arguments;
  SpecializationKey specialization;
  Metadata metadata;

  friend bool operator==(const LoweredComputeCommand&, const LoweredComputeCommand&) = default;
};

// Exchange instruction words of one tile; several steps may share one list, never modified after
// construction.
using InstructionRow = std::shared_ptr<const std::vector<std::uint32_t>>;

// Builds a shared row from its words.
[[nodiscard]] inline InstructionRow make_row(std::vector<std::uint32_t> words) {
  return std::make_shared<const std::vector<std::uint32_t>>(std::move(words));
}

struct LoweredTileStep {
  // The tile's part in epoch `epoch` of exchange phase `phase`.
  struct Exchange {
    std::uint64_t phase{};
    std::uint64_t epoch{};
    InstructionRow row;

    // Rows compare by their words, not by identity; a missing row equals an empty one.
    friend bool operator==(const Exchange& left, const Exchange& right);
  };
  struct Compute {
    LoweredComputeCommand command;
    friend bool operator==(const Compute&, const Compute&) = default;
  };
  // The tile has no command in compute phase `phase` of operation `op`.
  struct IdleCompute {
    OpId op;
    std::uint64_t phase{};
    friend bool operator==(const IdleCompute&, const IdleCompute&) = default;
  };

  std::variant<Exchange, Compute, IdleCompute> value;

  friend bool operator==(const LoweredTileStep&, const LoweredTileStep&) = default;
};

// The words of an exchange step's row (empty when the step has none).
[[nodiscard]] const std::vector<std::uint32_t>& row_words(
    const LoweredTileStep::Exchange& step) noexcept;

// The phase a step belongs to: its own for an exchange or idle step, its command's for a compute
// step. Never fails.
[[nodiscard]] std::uint64_t step_phase(const LoweredTileStep& step) noexcept;

// Whether an exchange step does work: it is idle exactly when its row starts with the `sans` word
// of operand 0, and an empty row is active. Never fails.
[[nodiscard]] bool exchange_is_active(const LoweredTileStep::Exchange& step) noexcept;

struct LoweredTileProgram {
  std::uint16_t tile{};
  std::vector<LoweredTileStep> steps;  // in execution order

  friend bool operator==(const LoweredTileProgram&, const LoweredTileProgram&) = default;
};

enum class ExchangeAddressing : std::uint8_t {
  Relative = 0,
  Absolute = 1,
};

struct ExchangeCost {
  std::uint32_t launches{};
  std::uint64_t estimated_cycles{};
  std::uint64_t payload_words{};

  friend bool operator==(const ExchangeCost&, const ExchangeCost&) = default;
};

struct LoweredExchangeGroup {
  std::uint16_t source_tile{};
  std::vector<std::uint16_t> destination_tiles;
  TensorId tensor;
  std::uint32_t bytes{};
  ExchangeAddressing addressing{};
  std::array<std::uint32_t, 9> sender{};
  std::vector<std::array<std::uint32_t, 9>> receivers;

  friend bool operator==(const LoweredExchangeGroup&, const LoweredExchangeGroup&) = default;
};

struct LoweredExchangeEpoch {
  std::vector<LoweredExchangeGroup> groups;
  std::map<std::uint16_t, std::vector<std::uint32_t>> tile_rows;
  ExchangeCost cost;

  friend bool operator==(const LoweredExchangeEpoch&, const LoweredExchangeEpoch&) = default;
};

struct LoweredExchangePhase {
  std::uint64_t phase{};
  std::vector<LoweredExchangeEpoch> epochs;
  ExchangeCost cost;

  friend bool operator==(const LoweredExchangePhase&, const LoweredExchangePhase&) = default;
};

std::ostream& operator<<(std::ostream& out, const LoweredComputeCommand& command);
std::ostream& operator<<(std::ostream& out, const LoweredTileStep& step);
std::ostream& operator<<(std::ostream& out, const LoweredTileProgram& program);

}  // namespace quarn_compiler
