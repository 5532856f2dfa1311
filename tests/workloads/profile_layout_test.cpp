#include "quarn/workloads/profile_layout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

using quarn_package::ProfileStep;
using quarn_runtime::ProfileLayout;

std::vector<ProfileStep> steps(std::uint32_t count) {
  std::vector<ProfileStep> result;
  for (std::uint32_t i = 0; i < count; ++i) result.push_back({.local_index = i, .phase = i});
  return result;
}

// Packed tiles read back, through the decoder, exactly the words written one tile after another:
// a tile's range must neither overlap the next nor leave a gap, and the last one ends the buffer.
TEST(PackedProfileLayout, TilesReadConsecutiveWordsAndEndTheBuffer) {
  constexpr std::uint64_t HEADER = 12;
  ProfileLayout layout{.output_offset = HEADER};
  quarn_workloads::append_packed_tile(layout, 5, steps(3), true);   // words 0 to 3
  quarn_workloads::append_packed_tile(layout, 9, steps(2), false);  // words 4 to 7
  quarn_workloads::append_packed_tile(layout, 2, steps(0), true);   // word 8
  quarn_workloads::append_packed_tile(layout, 7, steps(1), true);   // words 9 and 10
  ASSERT_EQ(layout.tiles.size(), 4U);
  EXPECT_EQ(layout.tiles[1].physical_tile, 9U);
  EXPECT_FALSE(layout.tiles[1].boundary_samples);
  EXPECT_EQ(layout.tiles[1].steps, steps(2));

  // Word w holds 100 + w.
  std::vector<std::uint8_t> output(HEADER, 0xEE);
  for (std::uint32_t word = 0; word < 11; ++word) {
    for (int byte = 0; byte < 4; ++byte) {
      output.push_back(static_cast<std::uint8_t>((100 + word) >> (8 * byte)));
    }
  }
  const auto report = layout.decode(output, 1'000'000'000, 1);
  ASSERT_TRUE(report.has_value()) << report.error();
  const std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> expected{
      {{100, 101}, {101, 102}, {102, 103}}, {{104, 105}, {106, 107}}, {}, {{109, 110}}};
  ASSERT_EQ(report->tiles.size(), expected.size());
  for (std::size_t t = 0; t < expected.size(); ++t) {
    SCOPED_TRACE(t);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cycles;
    for (const auto& sample : report->tiles[t].samples) {
      cycles.emplace_back(sample.start_cycle, sample.end_cycle);
    }
    EXPECT_EQ(cycles, expected[t]);
  }

  output.pop_back();
  const auto short_buffer = layout.decode(output, 1'000'000'000, 1);
  ASSERT_FALSE(short_buffer.has_value());
  EXPECT_EQ(short_buffer.error().message(), "profile tile range exceeds host result");
}

}  // namespace
