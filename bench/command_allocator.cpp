// Every benchmark program runs with the allocator settings of the quarn command, so that a
// whole-chip time is the time the command takes.

#include "quarn/runtime/threads.hpp"

namespace {

[[maybe_unused]] const bool tuned = [] {
  quarn_runtime::tune_allocator_for_threads();
  return true;
}();

}  // namespace
