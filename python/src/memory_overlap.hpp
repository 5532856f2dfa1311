#pragma once

// Whether two NumPy arrays may write into each other's bytes: NumPy's own exact test
// (numpy.shares_memory) on their addresses, and, since two mappings of one file share bytes at
// different addresses (two numpy.memmap of the same file), a test of the file bytes behind them.

#include <pybind11/numpy.h>

namespace quarn_python {

[[nodiscard]] bool arrays_share_memory(const pybind11::array& left, const pybind11::array& right);

}  // namespace quarn_python
