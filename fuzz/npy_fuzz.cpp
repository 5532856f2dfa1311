// Parses the fuzz input as a .npy file of each element type. A file that parses must hold as many
// values as its shape says and must survive a write and a second parse unchanged.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <sstream>
#include <string>

#include "quarn/io/npy.hpp"

namespace {

template <class T>
void check(std::span<const std::byte> bytes) {
  const auto array = quarn_io::parse_npy<T>(bytes, "fuzz.npy");
  if (!array) {
    if (array.error().message().empty()) std::abort();
    return;
  }
  std::uint64_t count = 1;
  for (const std::uint64_t dimension : array->shape) count *= dimension;
  if (count != array->values.size()) std::abort();
  std::ostringstream out;
  quarn_io::write_npy<T>(out, array->shape, array->values);
  const std::string written = out.str();
  const auto again =
      quarn_io::parse_npy<T>(std::as_bytes(std::span(written.data(), written.size())), "again.npy");
  // Compared as bytes, so that a NaN reads back equal to itself.
  if (!again || again->shape != array->shape ||
      !std::ranges::equal(std::as_bytes(std::span(again->values)),
                          std::as_bytes(std::span(array->values)))) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = std::as_bytes(std::span(data, size));
  check<float>(bytes);
  check<std::uint8_t>(bytes);
  check<std::int8_t>(bytes);
  return 0;
}
