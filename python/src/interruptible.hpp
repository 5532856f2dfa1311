#pragma once

// Long operations that Ctrl-C stops. The operation runs on a thread of its own, without the GIL,
// and is handed an interrupt flag; the calling thread checks for signals every 100 ms. When a
// handler raises (Ctrl-C's raises KeyboardInterrupt), the flag is set, the operation stops at its
// next check and its result is dropped, and what the handler raised is raised. Operations work on
// copies of the caller's objects or on files they write only when complete, so an interrupted call
// leaves its inputs and outputs as they were.

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <utility>

#include "module.hpp"

namespace quarn_python {

// Returns `run(interrupt)`, which must be callable without the GIL.
template <class Run>
auto run_interruptible(Run&& run) -> decltype(run(std::declval<const std::atomic<bool>*>())) {
  using Result = decltype(run(std::declval<const std::atomic<bool>*>()));
  std::atomic<bool> interrupt{false};
  std::optional<Result> result;
  std::exception_ptr failure;
  std::optional<py::error_already_set> raised;
  {
    const py::gil_scoped_release unlocked;
    std::future<void> finished = std::async(std::launch::async, [&] {
      try {
        result.emplace(run(&interrupt));
      } catch (...) {
        failure = std::current_exception();
      }
    });
    while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (raised) continue;
      const py::gil_scoped_acquire locked;
      if (PyErr_CheckSignals() != 0) {
        raised.emplace();
        interrupt = true;
      }
    }
    finished.get();
  }
  if (raised) throw std::move(*raised);
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace quarn_python
