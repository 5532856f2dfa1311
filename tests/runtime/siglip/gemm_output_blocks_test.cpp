/*
 * Tests choose_gemm_output_block_columns. When the request is 0 it chooses an output block width
 * among the 64 baseline and 32 or 128; otherwise it validates the requested width. A width must
 * divide the output columns, and its weight block, inner_block_columns × width × element bytes,
 * must fit one transfer of 64 × 128 × 2 = 16384 bytes. A width other than 64 is chosen only if it
 * saturates the tiles or cuts the waves of blocks over tiles. Bad requests come back as errors,
 * while a zero shard height or tile count throws.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "quarn/runtime/siglip/gemm_output_blocks.hpp"

namespace quarn_runtime::siglip {
namespace {

using quarn_compiler::GemmDataType;

const GemmDataType F16{GemmDataType::F16{}};
const GemmDataType F32{GemmDataType::F32{}};
// With one-byte weights a 128-wide block of 128 inner columns takes 16384 bytes and fits, where
// F16 needs 32768.
const GemmDataType F8{GemmDataType::F8F143{.input_scale = -3, .weight_scale = 2}};

// The fields follow choose's argument order; requested 0 means automatic choice.
struct Gemm {
  std::uint16_t rows;
  std::uint16_t row_block_rows;
  std::uint16_t inner_block_columns;
  std::uint16_t columns;
  std::uint16_t tile_count;
  GemmDataType data_type;
  std::uint16_t requested;
};

Result<std::uint16_t> choose(const Gemm& gemm) {
  return choose_gemm_output_block_columns(gemm.rows, gemm.row_block_rows, gemm.inner_block_columns,
                                          gemm.columns, gemm.tile_count, gemm.data_type,
                                          gemm.requested);
}

TEST(GemmOutputBlocks, ChoosesOrValidatesTheWidth) {
  struct Case {
    const char* name;
    Gemm gemm;
    std::uint16_t width;
  };
  // Blocks are ceil(rows / row_block_rows) shards times columns / width. Waves are blocks over
  // tiles, rounded up. In the full-chip case, 228 shards × 18 = 4104 blocks over 1472 tiles give 3
  // waves at 64, while 32 gives 8208 blocks and 6 waves.
  const Case cases[] = {
      {"unsaturated baseline (8 blocks on 16 tiles) yields to 32 (16 blocks)",
       {64, 16, 64, 128, 16, F16, 0},
       32},
      {"128 halves the baseline's 16 waves; 32 would need 32",
       {1024, 64, 64, 1024, 16, F16, 0},
       128},
      {"full chip: 32 needs 6 waves, 128 does not fit, the 3-wave baseline stays",
       {4096, 18, 128, 1152, 1472, F16, 0},
       64},
      {"nothing fits one transfer: 64 regardless", {64, 16, 256, 128, 16, F32, 0}, 64},
      {"64 does not fit but 32 does and fills the tiles", {64, 16, 100, 128, 16, F32, 0}, 32},
      {"no width saturates the tiles: the baseline stays", {16, 16, 64, 64, 16, F16, 0}, 64},
      {"32 fills its 3 waves, but the unsaturated baseline needs only 2: the baseline stays",
       {144, 16, 64, 64, 8, F16, 0},
       64},
      {"one-byte weights fit 128, but its 2 waves are not saturated",
       {4096, 18, 128, 1152, 1472, F8, 0},
       64},
      {"one-byte weights: 128 fits and halves the waves", {1024, 64, 128, 1024, 16, F8, 0}, 128},
      {"a partial last row shard still counts as a shard (5 shards, not 4)",
       {65, 16, 64, 128, 22, F16, 0},
       32},
      {"requested width need not divide by 64", {64, 16, 64, 96, 16, F16, 32}, 32},
      {"requested width is taken even when automatic choice would differ",
       {1024, 64, 64, 1024, 16, F16, 64},
       64},
      {"requested 128 at the transfer limit (64 x 128 x 2 bytes)",
       {64, 16, 64, 128, 16, F16, 128},
       128},
  };
  for (const auto& [name, gemm, width] : cases) {
    SCOPED_TRACE(name);
    const auto result = choose(gemm);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, width);
  }
}

// The messages carry the offending numbers. 96 columns pass only with an explicit width that
// divides them, such as 32 above.
TEST(GemmOutputBlocks, RejectsUnsupportedRequestsAndIndivisibleColumns) {
  struct Case {
    const char* name;
    Gemm gemm;
    std::string message;
  };
  const std::string width_message = "must be supported, divide 128, and fit one weight transfer";
  const Case cases[] = {
      {"automatic choice needs multiples of 64",
       {64, 16, 64, 96, 16, F16, 0},
       "GEMM output columns 96 are not divisible by 64"},
      {"unsupported width",
       {64, 16, 64, 128, 16, F16, 16},
       "GEMM output block width 16 " + width_message},
      {"width that does not divide the columns",
       {64, 16, 64, 96, 16, F16, 64},
       "GEMM output block width 64 must be supported, divide 96, and fit one weight transfer"},
      {"width whose weights exceed one transfer",
       {4096, 18, 128, 1152, 1472, F16, 128},
       "GEMM output block width 128 must be supported, divide 1152, and fit one weight transfer"},
      {"largest request with the widest inner block",
       {64, 16, 65535, 128, 16, F32, 65535},
       "GEMM output block width 65535 " + width_message},
  };
  for (const auto& [name, gemm, message] : cases) {
    SCOPED_TRACE(name);
    const auto result = choose(gemm);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), message);
  }
}

// A zero shard height or tile count leaves no shards or waves to count, so it throws instead of
// returning an error.
TEST(GemmOutputBlocks, ZeroShardHeightOrTileCountIsACallerError) {
  EXPECT_THROW((void)choose({64, 0, 64, 128, 16, F16, 0}), std::logic_error);
  EXPECT_THROW((void)choose({64, 16, 64, 128, 0, F16, 0}), std::logic_error);
}

}  // namespace
}  // namespace quarn_runtime::siglip
