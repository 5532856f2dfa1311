#pragma once

#include <cstdint>
#include <iosfwd>
#include <variant>

namespace quarn_compiler {

// Element types of a blocked matrix multiplication, with their power-of-two scales.
struct GemmDataType {
  struct F16 {
    friend bool operator==(const F16&, const F16&) = default;
  };
  struct F16F8Weights {
    std::int8_t scale{};
    friend bool operator==(const F16F8Weights&, const F16F8Weights&) = default;
  };
  struct F8F143 {
    std::int8_t input_scale{};
    std::int8_t weight_scale{};
    friend bool operator==(const F8F143&, const F8F143&) = default;
  };
  struct F32 {
    friend bool operator==(const F32&, const F32&) = default;
  };

  std::variant<F16, F16F8Weights, F8F143, F32> value;

  // Bytes one weight element occupies: 2, 1, 1 and 4 for the variants in declaration order.
  [[nodiscard]] std::uint32_t weight_element_bytes() const noexcept;

  friend bool operator==(const GemmDataType&, const GemmDataType&) = default;
};

std::ostream& operator<<(std::ostream& out, const GemmDataType& type);

}  // namespace quarn_compiler
