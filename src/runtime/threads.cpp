#include "quarn/runtime/threads.hpp"

#include <algorithm>
#include <thread>

namespace quarn_runtime {

unsigned hardware_threads() noexcept {
  return std::max(std::thread::hardware_concurrency(), 1U);
}

}  // namespace quarn_runtime
