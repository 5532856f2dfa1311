#include "quarn/runtime/siglip/gemm_output_blocks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "quarn/arithmetic.hpp"
#include "quarn/exchange.hpp"

namespace quarn_runtime::siglip {

namespace {

constexpr std::uint16_t BASELINE_WIDTH = 64;
constexpr std::uint32_t MAX_TRANSFER_BYTES = quarn_exchange::MAX_TRANSFER_WORDS * 4U;

// How a width spreads the work: its block count, the waves they need over the tiles, and whether
// they fill at least three quarters of the tile slots of those waves. Every operand is at most
// 16 bits wide, so none of the 32-bit products below can pass 2^32.
struct Spread {
  std::uint32_t blocks{};
  std::uint32_t waves{};
  bool saturated{};
};

Spread spread(std::uint32_t row_shards, std::uint16_t columns, std::uint16_t width,
              std::uint16_t tile_count) {
  const std::uint32_t blocks = row_shards * (std::uint32_t{columns} / width);
  const std::uint32_t waves = quarn::div_ceil(blocks, std::uint32_t{tile_count});
  return {.blocks = blocks,
          .waves = waves,
          .saturated = blocks * 4U >= std::uint32_t{tile_count} * waves * 3U};
}

}  // namespace

Result<std::uint16_t> choose_gemm_output_block_columns(
    std::uint16_t rows, std::uint16_t row_block_rows, std::uint16_t inner_block_columns,
    std::uint16_t columns, std::uint16_t tile_count, const quarn_compiler::GemmDataType& data_type,
    std::uint16_t requested) {
  const auto fits_transfer = [&](std::uint16_t width) {
    const auto elements =
        quarn::checked_mul(std::uint32_t{inner_block_columns}, std::uint32_t{width});
    const auto bytes =
        elements ? quarn::checked_mul(*elements, data_type.weight_element_bytes()) : std::nullopt;
    return bytes && *bytes <= MAX_TRANSFER_BYTES;
  };
  const auto is_supported = [](std::uint16_t width) {
    return std::ranges::find(GEMM_OUTPUT_BLOCK_WIDTHS, width) != std::end(GEMM_OUTPUT_BLOCK_WIDTHS);
  };

  if (requested != 0) {
    if (is_supported(requested) && columns % requested == 0 && fits_transfer(requested)) {
      return requested;
    }
    return fail(fmt::format(
        "GEMM output block width {} must be supported, divide {}, and fit one weight transfer",
        requested, columns));
  }

  if (columns % BASELINE_WIDTH != 0) {
    return fail(fmt::format("GEMM output columns {} are not divisible by 64", columns));
  }
  if (row_block_rows == 0 || tile_count == 0) {
    throw std::logic_error("GEMM row shard height and tile count must be non-zero");
  }
  const std::uint32_t row_shards =
      quarn::div_ceil(std::uint32_t{rows}, std::uint32_t{row_block_rows});

  // The 64-column baseline is taken without asking whether its weights fit one transfer.
  std::uint16_t best = BASELINE_WIDTH;
  Spread best_spread = spread(row_shards, columns, BASELINE_WIDTH, tile_count);
  const std::uint32_t baseline_waves = best_spread.waves;
  for (const std::uint16_t candidate : GEMM_OUTPUT_BLOCK_WIDTHS) {
    if (columns % candidate != 0 || !fits_transfer(candidate)) continue;
    const Spread candidate_spread = spread(row_shards, columns, candidate, tile_count);
    if (!candidate_spread.saturated || candidate_spread.waves > baseline_waves) continue;
    if (!best_spread.saturated || candidate_spread.waves < best_spread.waves ||
        (candidate_spread.waves == best_spread.waves &&
         candidate_spread.blocks > best_spread.blocks)) {
      best = candidate;
      best_spread = candidate_spread;
    }
  }
  return best;
}

}  // namespace quarn_runtime::siglip
