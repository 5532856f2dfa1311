#pragma once

// The compiled-schedule model: an ordered list of bulk-synchronous phases, the per-tile commands
// and transfers of each, the distribution of tensors over tiles, and the tile-memory allocations
// with the phases during which they are live.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarn/compiler/error.hpp"
#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/metadata.hpp"
#include "quarn/compiler/text.hpp"

namespace quarn_compiler {

// A `live_until` of this value means live to the end of the program (resident).
inline constexpr std::uint64_t LIVE_TO_END = std::numeric_limits<std::uint64_t>::max();

enum class Sharding : std::uint8_t {
  Replicated = 0,
  Rows = 1,
  Columns = 2,
  Heads = 3,
};

// How a tensor is distributed over tiles.
struct Layout {
  TensorId tensor;
  std::vector<std::uint16_t> tiles;
  Sharding sharding{};
  std::uint32_t alignment{};

  friend bool operator==(const Layout&, const Layout&) = default;
};

// The identity of a compiled kernel variant.
struct SpecializationKey {
  Text operation;
  std::vector<std::uint64_t> shape;
  std::uint8_t worker_count{};
  // The part the call plays in a multi-call kernel, such as "inner-block-3"; may be empty.
  Text role;
  std::uint32_t alignment{};

  friend bool operator==(const SpecializationKey&, const SpecializationKey&) = default;
};

// One tile's work in a compute phase.
struct KernelCommand {
  std::uint16_t tile{};
  TensorId output;
  std::vector<TensorId> inputs;
  std::vector<std::uint32_t> arguments;
  SpecializationKey specialization;
  // Descriptive labels that profiling copies into its steps, in byte order of the keys.
  Metadata metadata;

  friend bool operator==(const KernelCommand&, const KernelCommand&) = default;
};

// One tensor movement of an exchange phase.
struct Transfer {
  std::uint16_t source_tile{};
  std::uint16_t destination_tile{};
  TensorId tensor;
  std::uint32_t bytes{};
  std::optional<std::uint32_t> staging_address;

  friend bool operator==(const Transfer&, const Transfer&) = default;
};

struct Phase {
  struct Compute {
    OpId op;
    std::vector<KernelCommand> commands;  // in issue order; a tile may have several
    friend bool operator==(const Compute&, const Compute&) = default;
  };
  struct Exchange {
    std::vector<Transfer> transfers;
    friend bool operator==(const Exchange&, const Exchange&) = default;
  };

  std::variant<Compute, Exchange> value;

  friend bool operator==(const Phase&, const Phase&) = default;
};

// What an allocated region is.
struct AllocationKind {
  // The tensor's own storage on that tile.
  struct Home {
    friend bool operator==(const Home&, const Home&) = default;
  };
  // A view into a live `Home` allocation of `source` on the same tile; owns no memory.
  struct HomeAlias {
    TensorId source;
    friend bool operator==(const HomeAlias&, const HomeAlias&) = default;
  };
  // A buffer receiving data during exchange phase `phase`.
  struct ExchangeStaging {
    std::uint64_t phase{};
    friend bool operator==(const ExchangeStaging&, const ExchangeStaging&) = default;
  };

  std::variant<Home, HomeAlias, ExchangeStaging> value;

  // True for `Home` and `HomeAlias`.
  [[nodiscard]] bool has_home_address() const noexcept {
    return !std::holds_alternative<ExchangeStaging>(value);
  }
  [[nodiscard]] bool is_home() const noexcept { return std::holds_alternative<Home>(value); }

  friend bool operator==(const AllocationKind&, const AllocationKind&) = default;
};

// One region [address, address + size) of one tile's memory, live in phases [live_from,
// live_until).
struct Allocation {
  TensorId tensor;
  std::uint16_t tile{};
  std::uint32_t address{};
  std::uint32_t size{};
  std::uint64_t live_from{};
  std::uint64_t live_until{};
  AllocationKind kind;

  // Live to the end of the program. Every `Home` allocation that is not resident is transient.
  [[nodiscard]] bool is_resident() const noexcept { return live_until == LIVE_TO_END; }
  [[nodiscard]] bool is_live_in(std::uint64_t phase) const noexcept {
    return live_from <= phase && phase < live_until;
  }

  friend bool operator==(const Allocation&, const Allocation&) = default;
};

// A compiled program; a phase's position in `phases` is its phase number.
struct Schedule {
  std::vector<Layout> layouts;
  std::vector<Phase> phases;
  std::vector<Allocation> allocations;  // in no required order
  std::uint16_t tile_count{};           // valid tiles are 0 .. tile_count - 1
  std::map<std::uint16_t, std::uint32_t> peak_sram;

  // Checks that every allocation lies on a tile of the schedule and has a representable end,
  // that every alias lies inside a live home allocation of its source on the same tile, and that
  // no two allocations occupying memory at the same time overlap on a tile. Reports the first
  // problem as a `CompileError::Memory`. Costs O(n log n) for n allocations.
  [[nodiscard]] std::expected<void, CompileError> validate_allocations() const;

  friend bool operator==(const Schedule&, const Schedule&) = default;
};

std::ostream& operator<<(std::ostream& out, Sharding sharding);
std::ostream& operator<<(std::ostream& out, const Layout& layout);
std::ostream& operator<<(std::ostream& out, const SpecializationKey& key);
std::ostream& operator<<(std::ostream& out, const KernelCommand& command);
std::ostream& operator<<(std::ostream& out, const Transfer& transfer);
std::ostream& operator<<(std::ostream& out, const Phase& phase);
// "Home", "HomeAlias { source: TensorId(7) }" or "ExchangeStaging { phase: 3 }".
std::ostream& operator<<(std::ostream& out, const AllocationKind& kind);
std::ostream& operator<<(std::ostream& out, const Allocation& allocation);
std::ostream& operator<<(std::ostream& out, const Schedule& schedule);

}  // namespace quarn_compiler
