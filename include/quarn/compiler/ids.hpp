#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>

namespace quarn_compiler {

// A tensor of the compiled graph. Messages print the bare index; the debug form is "TensorId(7)".
struct TensorId {
  std::uint64_t index{};

  friend constexpr bool operator==(TensorId, TensorId) = default;
  friend constexpr auto operator<=>(TensorId, TensorId) = default;
};

// An operation of the compiled graph.
struct OpId {
  std::uint64_t index{};

  friend constexpr bool operator==(OpId, OpId) = default;
  friend constexpr auto operator<=>(OpId, OpId) = default;
};

// A tensor on one logical tile: the key of per-tile lookups.
struct TileTensor {
  std::uint16_t tile{};
  TensorId tensor;

  friend constexpr bool operator==(TileTensor, TileTensor) = default;
};

std::ostream& operator<<(std::ostream& out, TensorId tensor);
std::ostream& operator<<(std::ostream& out, OpId op);

}  // namespace quarn_compiler

template <>
struct std::hash<quarn_compiler::TensorId> {
  std::size_t operator()(quarn_compiler::TensorId tensor) const noexcept {
    return std::hash<std::uint64_t>{}(tensor.index);
  }
};

template <>
struct std::hash<quarn_compiler::TileTensor> {
  std::size_t operator()(quarn_compiler::TileTensor key) const noexcept {
    return std::hash<std::uint64_t>{}(key.tensor.index * 0x9E3779B97F4A7C15ULL ^ key.tile);
  }
};
