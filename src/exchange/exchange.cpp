/*
 * Builds the logical-to-physical tile table for the VX40 device and looks tiles up in it. It also
 * renders each kind of exchange error two ways: as a message for users and as a compact debug
 * form. An error holds one alternative in `value`; `message()` and `debug()` each visit it with
 * one lambda per alternative, and `operator<<` prints the debug form. A logical tile out of range
 * comes back as an error from `physical()`, or is thrown as a `std::logic_error` with the same
 * text.
 */
#include "quarn/exchange.hpp"

#include <ostream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "common/debug_list.hpp"
#include "common/overloaded.hpp"

namespace quarn_exchange {

// Carries the exact text `physical()` returns for a bad tile, so code that treats an out-of-range
// tile as a bug reports it the same way as code that checks the result.
void detail::throw_logical_tile_out_of_range(std::uint16_t logical) {
  throw std::logic_error(ExchangeError{ExchangeError::Tile{logical}}.message());
}

Topology Topology::vx40() {
  Topology topology;
  // Entry i of the table is the physical tile of logical tile i, so entries must be pushed in
  // logical order; reserving first lets the vector allocate once.
  topology.logical_to_physical.reserve(quarn::device::VX40_TILE_COUNT);
  for (std::uint16_t logical = 0; logical < quarn::device::VX40_TILE_COUNT; ++logical) {
    topology.logical_to_physical.push_back(vx40_logical_to_physical(logical));
  }
  return topology;
}

std::expected<std::uint16_t, ExchangeError> Topology::physical(std::uint16_t logical) const {
  // Valid indices are 0 to size-1; a logical tile equal to the table size is already out of range.
  if (logical >= logical_to_physical.size()) {
    return std::unexpected(ExchangeError{ExchangeError::Tile{logical}});
  }
  return logical_to_physical[logical];
}

using quarn::detail::Overloaded;

std::string ExchangeError::message() const {
  return std::visit(
      Overloaded{
          [](const Tile& e) { return fmt::format("logical tile {} is out of range", e.tile); },
          [](const DuplicateTile&) { return std::string("exchange endpoints must be distinct"); },
          [](const Count& e) {
            // The range is inclusive at both ends, so a count of 0 is rejected, and so is
            // MAX_TRANSFER_WORDS plus one.
            return fmt::format("exchange count {} is outside 1..={}", e.count, MAX_TRANSFER_WORDS);
          },
          [](const ReceiverSet&) { return std::string("invalid multicast receiver set"); },
          [](const Schedule& e) {
            return fmt::format("exchange schedule is not encodable: {}", e.text);
          },
          [](const Address& e) {
            return fmt::format("tile address 0x{:x} is not encodable", e.address);
          },
          [](const HostPacket&) {
            return std::string("host exchange address or length is not encodable");
          },
      },
      value);
}

std::string ExchangeError::debug() const {
  return std::visit(Overloaded{
                        [](const Tile& e) { return fmt::format("Tile({})", e.tile); },
                        [](const DuplicateTile&) { return std::string("DuplicateTile"); },
                        [](const Count& e) { return fmt::format("Count({})", e.count); },
                        [](const ReceiverSet&) { return std::string("ReceiverSet"); },
                        [](const Schedule& e) {
                          std::ostringstream out;
                          // The schedule text is free text, so it is quoted through
                          // `write_quoted`; the other alternatives print only numbers or a bare
                          // name.
                          quarn::detail::write_quoted(out << "Schedule(", e.text) << ')';
                          return out.str();
                        },
                        [](const Address& e) { return fmt::format("Address({})", e.address); },
                        [](const HostPacket&) { return std::string("HostPacket"); },
                    },
                    value);
}

// Streams print the debug form, not the user message.
std::ostream& operator<<(std::ostream& out, const ExchangeError& error) {
  return out << error.debug();
}

}  // namespace quarn_exchange
