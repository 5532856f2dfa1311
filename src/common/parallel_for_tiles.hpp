#pragma once

// Per-tile work spread over worker threads. Each call writes only what belongs to its own index,
// so the outcome never depends on how the indices were shared out or in which order they ran.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quarn::detail {

// Calls `fn(i)` for every i in [0, `count`) on at most `threads` threads, the caller's among them;
// with one thread (0 counts as 1) or a single index everything runs inline in index order.
// Consecutive indices are handed out in chunks, several per thread, so that a thread held up on a
// busy core does not hold up the rest. When calls throw, the exception of the lowest throwing
// index is rethrown once every thread has stopped: the one a serial loop would have thrown.
// Indices above a throwing one may be skipped.
template <class Fn>
void parallel_for_tiles(std::size_t count, unsigned threads, Fn&& fn) {
  const std::size_t workers = std::min<std::size_t>(std::max(threads, 1U), count);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  const std::size_t chunk = std::max<std::size_t>(1, count / (workers * 8));
  std::atomic<std::size_t> next{0};
  // The lowest index known to have thrown, else `count`; chunks are claimed in ascending order,
  // so a chunk starting at or above it can never change the outcome.
  std::atomic<std::size_t> stop{count};
  std::mutex failure_mutex;
  std::size_t failed_index = count;
  std::exception_ptr failure;

  const auto work = [&]() noexcept {
    for (;;) {
      const std::size_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
      if (begin >= stop.load(std::memory_order_relaxed)) return;
      const std::size_t end = std::min(begin + chunk, count);
      for (std::size_t i = begin; i < end; ++i) {
        try {
          fn(i);
        } catch (...) {
          const std::lock_guard lock(failure_mutex);
          if (i < failed_index) {
            failed_index = i;
            failure = std::current_exception();
            stop.store(i, std::memory_order_relaxed);
          }
          return;
        }
      }
    }
  };
  {
    // Declared after the shared state, so the threads are joined before it goes away, also when
    // starting one of them throws.
    std::vector<std::jthread> pool;
    pool.reserve(workers - 1);
    for (std::size_t t = 1; t < workers; ++t) pool.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quarn::detail
