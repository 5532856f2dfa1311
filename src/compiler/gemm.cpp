/*
 * Gives the storage size of one weight element for each GEMM data type variant, and prints each
 * variant together with its scale fields.
 */
#include "quarn/compiler/gemm.hpp"

#include <ostream>

#include "common/overloaded.hpp"

namespace quarn_compiler {

using quarn::detail::Overloaded;

// F16 takes 2 bytes, both 8-bit weight variants take 1, and F32 takes 4.
std::uint32_t GemmDataType::weight_element_bytes() const noexcept {
  return std::visit(Overloaded{
                        [](const F16&) { return 2U; },
                        [](const F16F8Weights&) { return 1U; },
                        [](const F8F143&) { return 1U; },
                        [](const F32&) { return 4U; },
                    },
                    value);
}

std::ostream& operator<<(std::ostream& out, const GemmDataType& type) {
  std::visit(Overloaded{
                 [&](const GemmDataType::F16&) { out << "F16"; },
                 [&](const GemmDataType::F16F8Weights& t) {
                   // Converting to int makes a byte-sized scale print as a number rather than as a
                   // character.
                   out << "F16F8Weights { scale: " << int{t.scale} << " }";
                 },
                 [&](const GemmDataType::F8F143& t) {
                   out << "F8F143 { input_scale: " << int{t.input_scale}
                       << ", weight_scale: " << int{t.weight_scale} << " }";
                 },
                 [&](const GemmDataType::F32&) { out << "F32"; },
             },
             type.value);
  return out;
}

}  // namespace quarn_compiler
