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

std::ostream& operator<<(std::ostream& out, TensorId tensor);
std::ostream& operator<<(std::ostream& out, OpId op);

}  // namespace quarn_compiler

template <>
struct std::hash<quarn_compiler::TensorId> {
  std::size_t operator()(quarn_compiler::TensorId tensor) const noexcept {
    return std::hash<std::uint64_t>{}(tensor.index);
  }
};
