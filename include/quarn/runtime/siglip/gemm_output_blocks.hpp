#pragma once

// Output block width of a blocked encoder GEMM. The output is split into row shards and column
// blocks; each (row shard, column block) pair is one unit of work on a tile, and the weights for a
// block's columns must arrive in one exchange transfer.

#include <cstdint>

#include "quarn/compiler/gemm.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_runtime::siglip {

// The supported output block widths, in columns, in the order the automatic choice tries them.
inline constexpr std::uint16_t GEMM_OUTPUT_BLOCK_WIDTHS[] = {32, 64, 128};

// A `requested` width other than 0 is returned when it is supported, divides `columns` and its
// weight slice (`inner_block_columns` x width elements) fits one transfer; otherwise the error
// "GEMM output block width {requested} must be supported, divide {columns}, and fit one weight
// transfer".
//
// With `requested` 0 the width is chosen: `columns` must be a multiple of 64 ("GEMM output
// columns {} are not divisible by 64"). Among the widths whose blocks fill at least three quarters
// of the tile slots of their waves and need no more waves than the 64-column baseline, the fewest
// waves win, then the most blocks; an unsaturated baseline yields to the first such width. When no
// width qualifies the result is 64, whether or not 64 fits one transfer.
//
// REQUIRES: `row_block_rows` and `tile_count` are non-zero (throws std::logic_error otherwise).
[[nodiscard]] Result<std::uint16_t> choose_gemm_output_block_columns(
    std::uint16_t rows, std::uint16_t row_block_rows, std::uint16_t inner_block_columns,
    std::uint16_t columns, std::uint16_t tile_count, const quarn_compiler::GemmDataType& data_type,
    std::uint16_t requested);

}  // namespace quarn_runtime::siglip
