#pragma once

// Random allocations in and around a small window of tile memory, for tests that compare a
// planner with a brute-force byte map of that window. Every draw comes from a fixed seed.

#include <algorithm>
#include <cstdint>
#include <random>

#include "quarn/compiler/schedule.hpp"

namespace quarn_testing::byte_map {

constexpr std::uint32_t WINDOW_START = 0x1000;
constexpr std::uint32_t WINDOW_END = 0x1100;
// Addresses are drawn a little beyond the window on both sides so that clipping is exercised.
constexpr std::uint32_t DRAW_START = 0xF80;
constexpr std::uint32_t DRAW_END = 0x1180;
constexpr std::uint64_t PHASES = 6;

class Random {
 public:
  std::uint32_t below(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(engine_);
  }
  std::uint32_t between(std::uint32_t low, std::uint32_t high) { return low + below(high - low); }
  std::uint32_t power_of_two(std::uint32_t max_shift) { return 1u << below(max_shift + 1); }

 private:
  std::mt19937 engine_{20260212};
};

// A home or staging buffer on one of `tiles` tiles, starting in [DRAW_START, DRAW_END) and
// ending before DRAW_END, live for a few phases from one below PHASES, or to the end.
inline quarn_compiler::Allocation random_allocation(Random& random, std::uint16_t tiles) {
  using quarn_compiler::AllocationKind;
  const std::uint32_t address = random.between(DRAW_START, DRAW_END);
  const std::uint64_t from = random.below(PHASES);
  const std::uint64_t until =
      random.below(8) == 0 ? quarn_compiler::LIVE_TO_END : from + random.between(0, 3);
  AllocationKind kind{AllocationKind::Home{}};
  if (random.below(3) == 0) kind = {AllocationKind::ExchangeStaging{.phase = from}};
  return quarn_compiler::Allocation{.tensor = quarn_compiler::TensorId{random.below(10)},
                                    .tile = static_cast<std::uint16_t>(random.below(tiles)),
                                    .address = address,
                                    .size = random.below(std::min(0x60u, DRAW_END - address)),
                                    .live_from = from,
                                    .live_until = until,
                                    .kind = kind};
}

}  // namespace quarn_testing::byte_map
