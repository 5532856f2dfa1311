/*
 * Reports the usable thread count, which is at least one because hardware_concurrency may report
 * zero, and on glibc enlarges the heap's top padding and trim threshold.
 */
#include "quarn/runtime/threads.hpp"

#include <algorithm>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quarn_runtime {

unsigned hardware_threads() noexcept {
  return std::max(std::thread::hardware_concurrency(), 1U);
}

void tune_allocator_for_threads() noexcept {
#if defined(__GLIBC__)
  constexpr int STEP = 64 << 20;
  mallopt(M_TOP_PAD, STEP);
  mallopt(M_TRIM_THRESHOLD, 2 * STEP);
#endif
}

}  // namespace quarn_runtime
