// Parses the fuzz input as a whole safetensors file. A header that parses must put its tensors in
// data order, back to back over exactly the data, each as long as its shape says, as laying them
// out afresh would; and it must format and parse again to the same tensors and metadata.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "quarn/io/safetensors.hpp"

namespace {

[[noreturn]] void fail() {
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto header =
      quarn_io::parse_safetensors_header(std::as_bytes(std::span(data, size)), size, "fuzz");
  if (!header) {
    if (header.error().message().empty()) fail();
    return 0;
  }
  if (header->data_start + header->data_size != size) fail();

  std::uint64_t covered = 0;
  const quarn_io::SafetensorsTensor* before = nullptr;
  for (const auto& tensor : header->tensors) {
    const auto bytes = quarn_io::tensor_bytes(tensor.dtype, tensor.shape);
    if (tensor.begin != covered || tensor.end > header->data_size || !bytes ||
        *bytes != tensor.end - tensor.begin) {
      fail();
    }
    if (before != nullptr && std::tie(before->begin, before->end, before->name) >=
                                 std::tie(tensor.begin, tensor.end, tensor.name)) {
      fail();
    }
    covered = tensor.end;
    before = &tensor;
  }
  if (covered != header->data_size) fail();

  std::vector<quarn_io::SafetensorsTensor> laid_out = header->tensors;
  if (!quarn_io::lay_out_safetensors(laid_out, "fuzz") || laid_out != header->tensors) fail();

  const auto formatted =
      quarn_io::format_safetensors_header(header->tensors, header->metadata, "again");
  if (!formatted || formatted->size() % 8 != 0) fail();
  const auto again = quarn_io::parse_safetensors_header(
      std::as_bytes(std::span(formatted->data(), formatted->size())),
      formatted->size() + header->data_size, "again");
  if (!again || again->tensors != header->tensors || again->metadata != header->metadata ||
      again->data_start != formatted->size() || again->data_size != header->data_size) {
    fail();
  }
  return 0;
}
