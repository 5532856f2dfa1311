#pragma once

// Every public header of the planning core.

#include "quarn/arithmetic.hpp"
#include "quarn/compiler/error.hpp"
#include "quarn/compiler/gemm.hpp"
#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/lowered.hpp"
#include "quarn/compiler/memory.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/exchange.hpp"
#include "quarn/package.hpp"
#include "quarn/range.hpp"
#include "quarn/runtime/blocked_data/block_quantize.hpp"
#include "quarn/runtime/blocked_data/f143.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/placement/address_space.hpp"
#include "quarn/runtime/siglip/deferred_residual.hpp"
#include "quarn/runtime/siglip/gemm_output_blocks.hpp"
