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
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/memory_profile.hpp"
#include "quarn/runtime/placement/address_space.hpp"
#include "quarn/runtime/profile/compute_steps.hpp"
#include "quarn/runtime/profile/profile_layout.hpp"
#include "quarn/runtime/profile/profile_steps.hpp"
#include "quarn/runtime/profile/schedule_index.hpp"
#include "quarn/runtime/profile/semantic_regions.hpp"
