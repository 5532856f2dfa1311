#pragma once

// The device's tile numbering and exchange fabric: the logical-to-physical topology, the exchange
// transfer limit, the `sans` instruction word and the error exchange operations report.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn/device.hpp"

namespace quarn_exchange {

using quarn::device::MAX_TRANSFER_WORDS;
// Fixed upper bits of the instruction word `sans` forms.
inline constexpr std::uint32_t SANS_OPCODE = 0x40C00000;

struct ExchangeError {
  struct Tile {
    std::uint16_t tile;
    friend bool operator==(const Tile&, const Tile&) = default;
  };
  struct DuplicateTile {
    friend bool operator==(const DuplicateTile&, const DuplicateTile&) = default;
  };
  struct Count {
    std::uint32_t count;
    friend bool operator==(const Count&, const Count&) = default;
  };
  struct ReceiverSet {
    friend bool operator==(const ReceiverSet&, const ReceiverSet&) = default;
  };
  // `text` names what cannot be encoded; the error owns it.
  struct Schedule {
    std::string text;
    friend bool operator==(const Schedule&, const Schedule&) = default;
  };
  struct Address {
    std::uint32_t address;
    friend bool operator==(const Address&, const Address&) = default;
  };
  struct HostPacket {
    friend bool operator==(const HostPacket&, const HostPacket&) = default;
  };

  std::variant<Tile, DuplicateTile, Count, ReceiverSet, Schedule, Address, HostPacket> value;

  // Display text, such as "logical tile 1472 is out of range".
  [[nodiscard]] std::string message() const;
  // Debug form, such as "Tile(1472)" or "DuplicateTile".
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const ExchangeError&, const ExchangeError&) = default;
};

std::ostream& operator<<(std::ostream& out, const ExchangeError& error);

namespace detail {
// Throws std::logic_error with the message of `ExchangeError::Tile`.
[[noreturn]] void throw_logical_tile_out_of_range(std::uint16_t logical);
}  // namespace detail

// Physical identifier of a vx40 logical tile. Logical tiles go in pairs two identifiers apart, 23
// pairs to a block, blocks alternating direction. Throws std::logic_error ("logical tile {} is out
// of range") unless `logical` < quarn::device::VX40_TILE_COUNT.
[[nodiscard]] constexpr std::uint16_t vx40_logical_to_physical(std::uint16_t logical) {
  if (logical >= quarn::device::VX40_TILE_COUNT) detail::throw_logical_tile_out_of_range(logical);
  const unsigned pair = logical / 2U;
  const unsigned lane = logical % 2U;
  const unsigned block = pair / 23U;
  unsigned row = pair % 23U;
  if (block % 2U == 1U) row = 22U - row;
  const unsigned column = (block / 2U) * 4U + block % 2U;
  return static_cast<std::uint16_t>(column + row * 64U + lane * 2U);
}

// Maps logical tile numbers (dense from 0) to the physical identifiers the device uses.
struct Topology {
  std::vector<std::uint16_t> logical_to_physical;

  // The 1,472-tile vx40 device.
  [[nodiscard]] static Topology vx40();

  [[nodiscard]] std::uint64_t tile_count() const noexcept { return logical_to_physical.size(); }

  // The physical identifier, or `ExchangeError::Tile` when `logical` is not below the tile count.
  [[nodiscard]] std::expected<std::uint16_t, ExchangeError> physical(std::uint16_t logical) const;

  friend bool operator==(const Topology&, const Topology&) = default;
};

// One exchange instruction word: the `sans` opcode bits with `selector` in the low byte.
[[nodiscard]] constexpr std::uint32_t sans(std::uint8_t selector) noexcept {
  return SANS_OPCODE | selector;
}

}  // namespace quarn_exchange
