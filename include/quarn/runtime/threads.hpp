#pragma once

// The thread count that the whole-chip planners use unless told otherwise.

namespace quarn_runtime {

// One per hardware thread of this machine, at least 1.
[[nodiscard]] unsigned hardware_threads() noexcept;

// Sets the C library's allocator of this process for planners on several threads: each thread's
// heap grows and shrinks in steps of 64 MiB instead of 128 KiB. Growing or trimming a heap takes
// the process's memory-map lock, which every other thread's page fault waits for; whole-chip
// tables built on two threads gain 1.35x from the second thread without this and 1.7x to 1.8x
// with it (BM_ProfileStepsFullChip, scripts/bench-threads.sh). Address space is reserved, not memory: untouched pages are never
// resident. A program calls it once, before its threads start; it changes nothing where the C
// library is not glibc.
void tune_allocator_for_threads() noexcept;

}  // namespace quarn_runtime
