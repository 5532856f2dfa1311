/*
 * Builds the VX40 tile table, indexed by logical tile number and filled in that order from
 * `vx40_logical_to_physical`. `physical()` then answers lookups and returns a `Tile` error instead
 * of reading past the end of the table.
 */
#include "quarn/exchange.hpp"

namespace quarn_exchange {

Topology Topology::vx40() {
  Topology topology;
  topology.logical_to_physical.reserve(VX40_TILE_COUNT);
  for (std::uint16_t logical = 0; logical < VX40_TILE_COUNT; ++logical) {
    topology.logical_to_physical.push_back(vx40_logical_to_physical(logical));
  }
  return topology;
}

std::expected<std::uint16_t, ExchangeError> Topology::physical(std::uint16_t logical) const {
  if (logical >= logical_to_physical.size()) {
    return std::unexpected(ExchangeError{ExchangeError::Tile{logical}});
  }
  return logical_to_physical[logical];
}

}  // namespace quarn_exchange
