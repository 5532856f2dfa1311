// The live-range index answers every free-region search as the plain search over all of the
// tile's allocations does, with the regions it handed out moved in between.

#include "src/runtime/placement/live_range_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "quarn/compiler/arena.hpp"

namespace quarn_runtime::detail {
namespace {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::LIVE_TO_END;
using quarn_compiler::MemoryArena;
using quarn_compiler::MemoryPlacement;
using quarn_compiler::TensorId;

MemoryArena high(std::uint32_t base, std::uint32_t limit) {
  return {.base = base, .limit = limit, .placement = MemoryPlacement::High};
}

struct Case {
  const char* name;
  std::vector<MemoryArena> arenas;
  std::uint32_t alignment;
  bool finds_room;  // whether most searches succeed
};

// Allocations of one tile around and inside `window`, with live ranges that overlap heavily:
// resident ones, empty and inverted ranges, zero sizes and ends past the 32-bit maximum.
std::vector<Allocation> random_tile(std::mt19937& engine, quarn::AddressRange window) {
  auto draw = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(engine);
  };
  const std::uint64_t lowest = window.start < 0x800 ? 0 : window.start - 0x800;
  const std::uint64_t highest = std::min<std::uint64_t>(window.end + 0x800ULL, 0xFFFFFFFF);
  std::vector<Allocation> allocations;
  for (std::uint64_t tensor = 0; tensor < 300; ++tensor) {
    const auto from = draw(0, 40);
    const auto shape = draw(0, 19);
    const std::uint64_t until = shape == 0   ? LIVE_TO_END
                                : shape == 1 ? from - std::min<std::uint64_t>(from, draw(0, 3))
                                             : from + draw(1, 12);
    allocations.push_back(
        {.tensor = TensorId{tensor},
         .tile = 0,
         .address = static_cast<std::uint32_t>(draw(lowest, highest)),
         .size = static_cast<std::uint32_t>(draw(0, 19) == 0 ? 0 : draw(1, 0x300)),
         .live_from = from,
         .live_until = until,
         .kind = {AllocationKind::Home{}}});
  }
  return allocations;
}

TEST(LiveRangeIndex, FindsWhatThePlainSearchFindsAsAllocationsMove) {
  const std::vector<Case> cases{
      {"one low arena", {MemoryArena::low(0x2000, 0x8000)}, 32, true},
      {"one high arena", {high(0x2000, 0x8000)}, 64, true},
      {"high before low with a hole between",
       {high(0x6000, 0x9000), MemoryArena::low(0x1000, 0x4000)},
       16,
       true},
      {"at the top of the address space", {MemoryArena::low(0xFFFF0000, 0xFFFFFFFF)}, 32, true},
      {"no arena", {}, 32, false},
      {"an empty arena", {MemoryArena::low(0x4000, 0x4000)}, 32, false},
      {"alignment not a power of two", {MemoryArena::low(0x2000, 0x8000)}, 24, false},
  };
  std::mt19937 engine(2024);
  for (const auto& [name, arenas, alignment, finds_room] : cases) {
    SCOPED_TRACE(name);
    const quarn::AddressRange window =
        arenas.empty()
            ? quarn::AddressRange{0x2000, 0x8000}
            : quarn::AddressRange{std::ranges::min(arenas, {}, &MemoryArena::base).base,
                                  std::ranges::max(arenas, {}, &MemoryArena::limit).limit};
    auto allocations = random_tile(engine, window);
    LiveRangeIndex index(allocations, arenas, alignment);
    // The same allocations picked out of a list where another tile's come between them.
    std::vector<Allocation> mixed;
    std::vector<std::uint32_t> members;
    for (const auto& allocation : random_tile(engine, window)) {
      members.push_back(static_cast<std::uint32_t>(mixed.size()) + 1);
      mixed.push_back(allocation);
      mixed.push_back(allocations[members.size() - 1]);
    }
    LiveRangeIndex picked(mixed, members, arenas, alignment);
    std::size_t moves = 0;
    for (int step = 0; step < 600; ++step) {
      // Mostly the moves of the planner: an allocation looks for room for itself, still seen at
      // its old address, and goes there. Sometimes a search for a range no allocation has.
      const auto position = std::uniform_int_distribution<std::size_t>(0, 299)(engine);
      const bool own = step % 4 != 3;
      const auto size = own ? allocations[position].size
                            : std::uniform_int_distribution<std::uint32_t>(0, 0x400)(engine);
      const auto from = own ? allocations[position].live_from : engine() % 50;
      const auto until = own ? allocations[position].live_until : from + engine() % 20 - 4;
      SCOPED_TRACE(step);
      const auto expected = quarn_compiler::find_free_region_in_arenas(allocations, 0, size, from,
                                                                       until, arenas, alignment);
      ASSERT_EQ(index.find_free_region(size, from, until), expected);
      if (own) {
        ASSERT_EQ(index.find_free_region_for(position, size), expected);
        ASSERT_EQ(picked.find_free_region_for(position, size), expected);
      } else {
        ASSERT_EQ(picked.find_free_region(size, from, until), expected);
      }
      if (own && expected) {
        allocations[position].address = *expected;
        index.move(position, *expected);
        picked.move(position, *expected);
        ++moves;
      }
    }
    if (finds_room) {
      EXPECT_GT(moves, 200U);
    }
  }
}

}  // namespace
}  // namespace quarn_runtime::detail
