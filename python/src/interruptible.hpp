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

namespace detail {

// `run(&interrupt)` on a thread of its own, which its destruction waits for.
template <class Result>
class Worker {
 public:
  template <class Run>
  explicit Worker(Run& run)
      : finished_(std::async(std::launch::async, [this, &run] {
          try {
            result_.emplace(run(&interrupt));
          } catch (...) {
            failure_ = std::current_exception();
          }
        })) {}

  // Waits up to 100 ms; true once the operation has ended.
  [[nodiscard]] bool wait() const {
    return finished_.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
  }

  // The operation's result, or what it threw; only once it has ended.
  Result take() {
    finished_.get();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(*result_);
  }

  std::atomic<bool> interrupt{false};

 private:
  std::optional<Result> result_;
  std::exception_ptr failure_;
  std::future<void> finished_;  // last, so that it is started after the rest and ended first
};

}  // namespace detail

// Returns `run(interrupt)`, which must be callable without the GIL.
template <class Run>
auto run_interruptible(Run&& run) -> decltype(run(std::declval<const std::atomic<bool>*>())) {
  using Result = decltype(run(std::declval<const std::atomic<bool>*>()));
  std::optional<py::error_already_set> raised;
  detail::Worker<Result> worker(run);
  {
    const py::gil_scoped_release unlocked;
    while (!worker.wait()) {
      if (raised) continue;
      const py::gil_scoped_acquire locked;
      if (PyErr_CheckSignals() != 0) {
        raised.emplace();
        worker.interrupt = true;
      }
    }
  }
  if (raised) throw std::move(*raised);
  return worker.take();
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
    detail::Worker<Result> worker(run);
    while (!worker.wait()) {
      // Takes Ctrl-C's pending mark without running its handler.
      if (!worker.interrupt && PyOS_InterruptOccurred() != 0) worker.interrupt = true;
    }
    if (!worker.interrupt) return worker.take();
    // Marks Ctrl-C pending again, so that its handler runs now that nothing reads the objects.
    PyErr_SetInterrupt();
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

}  // namespace quarn_python
