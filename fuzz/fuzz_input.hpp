#pragma once

// The byte reader the fuzz targets build their inputs with. Reads past the end yield zeros, so
// every input, however short, decodes to some planner call. Numbers are drawn so that small
// inputs reach the edges the planners care about: small counts, addresses near a few named bases
// (the top of the 32-bit space among them), and phases that may be "live to the end".

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>

namespace quarn_fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }

  // The next sizeof(T) bytes, little-endian.
  template <class T>
  T take() {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T) && !bytes_.empty(); ++i) {
      value = static_cast<T>(value | static_cast<T>(static_cast<T>(bytes_.front()) << (8 * i)));
      bytes_ = bytes_.subspan(1);
    }
    return value;
  }

  // The bytes not read yet.
  [[nodiscard]] std::span<const std::uint8_t> rest() const noexcept { return bytes_; }

  bool flag() { return (take<std::uint8_t>() & 1U) != 0; }

  // A number in [0, bound), bound at most 256; 0 when bound is 0.
  unsigned below(unsigned bound) { return bound == 0 ? 0 : take<std::uint8_t>() % bound; }

  // A base from `bases` moved by a signed 16-bit offset times `step`, or (for a selector past the
  // bases) any 32-bit value. Wraps on purpose: the result is only ever an input.
  std::uint32_t address(std::initializer_list<std::uint32_t> bases, std::uint32_t step = 1) {
    const unsigned selector = below(static_cast<unsigned>(bases.size()) + 1);
    if (selector == bases.size()) return take<std::uint32_t>();
    const auto offset = static_cast<std::int16_t>(take<std::uint16_t>());
    return static_cast<std::uint32_t>(bases.begin()[selector] +
                                      static_cast<std::uint32_t>(offset) * step);
  }

  // A size: a byte, a byte of 16-byte units, 16 bits, or any 32-bit value.
  std::uint32_t size() {
    switch (below(4)) {
      case 0:
        return take<std::uint8_t>();
      case 1:
        return std::uint32_t{take<std::uint8_t>()} * 16;
      case 2:
        return take<std::uint16_t>();
      default:
        return take<std::uint32_t>();
    }
  }

  // A phase below `bound`, or (one time in eight) the largest phase, which means "to the end".
  std::uint64_t phase(unsigned bound) {
    const auto byte = take<std::uint8_t>();
    if ((byte & 7U) == 7U) return std::numeric_limits<std::uint64_t>::max();
    return bound == 0 ? 0 : (byte >> 3U) % bound;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace quarn_fuzz
