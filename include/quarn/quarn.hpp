#pragma once

// Every public header of the planning core.

#include "quarn/arithmetic.hpp"
#include "quarn/compiler/arena.hpp"
#include "quarn/compiler/error.hpp"
#include "quarn/compiler/gemm.hpp"
#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/lowered.hpp"
#include "quarn/compiler/memory.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/exchange.hpp"
#include "quarn/package.hpp"
#include "quarn/range.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/executable_placement.hpp"
#include "quarn/runtime/gap_packing.hpp"
#include "quarn/runtime/memory_map.hpp"
#include "quarn/runtime/placement/address_space.hpp"
#include "quarn/runtime/static_data_placement.hpp"
#include "quarn/runtime/transient_relocation.hpp"
