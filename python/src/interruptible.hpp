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

// Returns `run(interrupt)` for an operation that reads the caller's own objects. The operation
// runs on a thread of its own while the calling thread keeps the GIL, so that no Python code can
// change those objects under it, and the calling thread looks for Ctrl-C alone every 100 ms; any
// other signal waits for the end of the call, as it does for every call that holds the GIL. On
// Ctrl-C the flag is set, the operation stops at its next check and its result is dropped, and
// then the SIGINT handler runs: what it raises (Ctrl-C's raises KeyboardInterrupt) is raised; if
// it returns, `prepare()` and the operation run again from the start, on the objects as the
// handler left them. `prepare` runs on the calling thread before every start.
template <class Prepare, class Run>
auto run_interruptible_holding_gil(Prepare&& prepare, Run&& run)
    -> decltype(run(std::declval<const std::atomic<bool>*>())) {
  using Result = decltype(run(std::declval<const std::atomic<bool>*>()));
  while (true) {
    prepare();
    std::atomic<bool> interrupt{false};
    std::optional<Result> result;
    std::exception_ptr failure;
    std::future<void> finished = std::async(std::launch::async, [&] {
      try {
        result.emplace(run(&interrupt));
      } catch (...) {
        failure = std::current_exception();
      }
    });
    while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      // Takes Ctrl-C's pending mark without running its handler.
      if (!interrupt && PyOS_InterruptOccurred() != 0) interrupt = true;
    }
    finished.get();
    if (!interrupt) {
      if (failure) std::rethrow_exception(failure);
      return std::move(*result);
    }
    // Marks Ctrl-C pending again, so that its handler runs now that nothing reads the objects.
    PyErr_SetInterrupt();
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

}  // namespace quarn_python
