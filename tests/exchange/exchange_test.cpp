/*
 * Tests the exchange library: the vx40 topology's mapping from logical to physical tiles and its
 * range check, the bits that sans keeps, and the message and debug text of every ExchangeError
 * variant, including an error that must keep its own copy of a schedule text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "quarn/exchange.hpp"

namespace quarn_exchange {
namespace {

TEST(Vx40Topology, MapsTheDocumentedExamples) {
  struct Case {
    std::uint16_t logical;
    std::uint16_t physical;
  };
  // Each pair gives a logical tile and the physical tile that vx40 must map it to.
  constexpr Case CASES[] = {{0, 0},     {1, 2},  {2, 64}, {3, 66},    {45, 1410}, {46, 1409},
                            {47, 1411}, {90, 1}, {92, 4}, {1470, 61}, {1471, 63}};
  const Topology topology = Topology::vx40();
  for (const auto& [logical, physical] : CASES) {
    SCOPED_TRACE(logical);
    // physical returns an expected-like result, which compares equal to a plain number only when
    // it holds that value.
    EXPECT_EQ(topology.physical(logical), physical);
  }
}

// Sorting the mapping table and comparing it with 0..1471 proves that each of the 1472 physical
// tiles appears exactly once.
TEST(Vx40Topology, IsAPermutationOfItsTiles) {
  const Topology topology = Topology::vx40();
  ASSERT_EQ(topology.tile_count(), 1472U);
  std::vector<std::uint16_t> sorted = topology.logical_to_physical;
  std::ranges::sort(sorted);
  std::vector<std::uint16_t> expected(1472);
  std::iota(expected.begin(), expected.end(), std::uint16_t{0});
  EXPECT_EQ(sorted, expected);
}

TEST(Topology, RejectsTilesPastItsEnd) {
  // 1472 is one past the last logical tile of vx40.
  const auto result = Topology::vx40().physical(1472);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ExchangeError{ExchangeError::Tile{1472}});
  EXPECT_EQ(result.error().message(), "logical tile 1472 is out of range");
  // A default Topology has no tiles, so even tile 0 is out of range.
  EXPECT_FALSE(Topology{}.physical(0).has_value());
}

TEST(Sans, KeepsTheOpcodeBitsAndTheSelector) {
  EXPECT_EQ(sans(0), 0x40C00000U);
  // The two results differ only in the low byte, which holds the argument, while the upper bits
  // stay fixed.
  EXPECT_EQ(sans(255), 0x40C000FFU);
}

// The error owns its text: built from a temporary string, it outlives it.
TEST(ExchangeError, ScheduleTextOutlivesItsSource) {
  ExchangeError error{ExchangeError::Schedule{std::string(40, 'e') + " epochs"}};
  // The copy is taken, then the original is reassigned, so the copy's message must not depend on
  // the original.
  const ExchangeError copy = error;
  error = ExchangeError{ExchangeError::Schedule{"x"}};
  EXPECT_EQ(copy.message(),
            "exchange schedule is not encodable: " + std::string(40, 'e') + " epochs");
}

TEST(ExchangeError, DisplaysAndDebugsEveryVariant) {
  struct Case {
    ExchangeError error;
    const char* message;
    const char* debug;
  };
  const Case cases[] = {
      {{ExchangeError::Tile{1472}}, "logical tile 1472 is out of range", "Tile(1472)"},
      {{ExchangeError::DuplicateTile{}}, "exchange endpoints must be distinct", "DuplicateTile"},
      {{ExchangeError::Count{0}}, "exchange count 0 is outside 1..=4148", "Count(0)"},
      {{ExchangeError::ReceiverSet{}}, "invalid multicast receiver set", "ReceiverSet"},
      {{ExchangeError::Schedule{"too many epochs"}},
       "exchange schedule is not encodable: too many epochs",
       "Schedule(\"too many epochs\")"},
      {{ExchangeError::Address{4096}}, "tile address 0x1000 is not encodable", "Address(4096)"},
      {{ExchangeError::HostPacket{}},
       "host exchange address or length is not encodable",
       "HostPacket"},
  };
  for (const auto& [error, message, debug] : cases) {
    SCOPED_TRACE(debug);
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(error.debug(), debug);
  }
}

}  // namespace
}  // namespace quarn_exchange
