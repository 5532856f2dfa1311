/*
 * Writes a value in decimal with commas every three digits, so 1234567 becomes 1,234,567.
 */
#include "quarn/io/number_text.hpp"

namespace quarn_io {

std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

}  // namespace quarn_io
