// Writes a safetensors file with a tensor of every dtype to the path given, for
// safetensors_numpy.py to read back with NumPy alone. Element k of each tensor holds a value of
// k that the script computes the same way: k % 2 for BOOL, k + 1 for unsigned integers, k - 3
// for signed integers and 16-bit floats, (k - 3) / 2 for F32, (k - 3) / 4 for F64, and the byte
// k * 37 mod 256 for the 8-bit floats.

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "quarn/io/safetensors.hpp"

namespace {

using quarn_io::SafetensorsDtype;

// Emits the lowest `bytes` bytes of bits, least significant first, as little-endian data needs.
void append_little_endian(std::string& out, std::uint64_t bits, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFFU);
}

// A small integer as an IEEE half: exact up to 2048 in magnitude.
std::uint16_t half_of(std::int64_t value) {
  // Zero needs its own case: std::bit_width(0) is 0, which would make the exponent -1.
  if (value == 0) return 0;
  const std::uint64_t sign = value < 0 ? 0x8000U : 0U;
  const auto magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
  // The exponent is the position of the highest set bit, so 1 gives 0 and 5 gives 2.
  const auto exponent = static_cast<std::uint64_t>(std::bit_width(magnitude) - 1);
  // The shift puts the leading one at bit 10, where the mask drops it, since halves leave it
  // implicit: 5 is 101b, 0x500 masked gives 0x100, and with the biased exponent 17 the result is
  // 0x4500.
  const std::uint64_t mantissa = (magnitude << (10 - exponent)) & 0x3FFU;
  return static_cast<std::uint16_t>(sign | (exponent + 15) << 10 | mantissa);
}

std::string element(SafetensorsDtype dtype, std::uint64_t k) {
  // Element 0 holds -3, so the first elements of signed and float tensors are negative and the
  // later ones are not.
  const auto signed_k = static_cast<std::int64_t>(k) - 3;
  // The low bytes of the two's-complement bits give the same value at every signed width: -3 is FD
  // in I8 and FFFD in I16.
  const auto twos_complement = static_cast<std::uint64_t>(signed_k);
  const std::size_t bytes = quarn_io::element_bytes(dtype);
  std::string out;
  switch (dtype) {
    case SafetensorsDtype::BOOL:
      append_little_endian(out, k % 2, 1);
      break;
    case SafetensorsDtype::U8:
    case SafetensorsDtype::U16:
    case SafetensorsDtype::U32:
    case SafetensorsDtype::U64:
      append_little_endian(out, k + 1, bytes);
      break;
    case SafetensorsDtype::I8:
    case SafetensorsDtype::I16:
    case SafetensorsDtype::I32:
    case SafetensorsDtype::I64:
      append_little_endian(out, twos_complement, bytes);
      break;
    case SafetensorsDtype::F8_E5M2:
    case SafetensorsDtype::F8_E4M3:
      append_little_endian(out, k * 37 % 256, 1);
      break;
    case SafetensorsDtype::F16:
      append_little_endian(out, half_of(signed_k), 2);
      break;
    case SafetensorsDtype::BF16:
      // A bfloat16 is the upper half of a float32's bits; small integers convert exactly, so
      // dropping the lower half loses nothing.
      append_little_endian(out, std::bit_cast<std::uint32_t>(static_cast<float>(signed_k)) >> 16,
                           2);
      break;
    case SafetensorsDtype::F32:
      // (k - 3) / 2 here and (k - 3) / 4 below are exact binary fractions, such as -1.5 and -0.75.
      append_little_endian(out, std::bit_cast<std::uint32_t>(static_cast<float>(signed_k) / 2), 4);
      break;
    case SafetensorsDtype::F64:
      append_little_endian(out, std::bit_cast<std::uint64_t>(static_cast<double>(signed_k) / 4), 8);
      break;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits with 2; every other failure exits with 1.
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " OUTPUT\n";
    return 2;
  }
  // The table safetensors_numpy.py expects, in this order.
  std::vector<quarn_io::SafetensorsTensor> tensors = {
      {.name = "mask", .dtype = SafetensorsDtype::BOOL, .shape = {5}},
      {.name = "codes/u8", .dtype = SafetensorsDtype::U8, .shape = {2, 3}},
      {.name = "codes/i8", .dtype = SafetensorsDtype::I8, .shape = {7}},
      {.name = "f8 e5m2", .dtype = SafetensorsDtype::F8_E5M2, .shape = {3}},
      {.name = "f8 e4m3", .dtype = SafetensorsDtype::F8_E4M3, .shape = {2, 2}},
      {.name = "~i16", .dtype = SafetensorsDtype::I16, .shape = {3}},
      {.name = "u16", .dtype = SafetensorsDtype::U16, .shape = {1, 3}},
      {.name = "embed \"q\"", .dtype = SafetensorsDtype::F16, .shape = {2, 4}},
      {.name = "重み", .dtype = SafetensorsDtype::BF16, .shape = {3, 2}},
      {.name = "step", .dtype = SafetensorsDtype::I32, .shape = {}},
      {.name = "empty", .dtype = SafetensorsDtype::U32, .shape = {0, 3}},
      {.name = "u32", .dtype = SafetensorsDtype::U32, .shape = {2}},
      {.name = "weight", .dtype = SafetensorsDtype::F32, .shape = {2, 3, 2}},
      {.name = "f64", .dtype = SafetensorsDtype::F64, .shape = {3}},
      {.name = "i64", .dtype = SafetensorsDtype::I64, .shape = {4}},
      {.name = "u64", .dtype = SafetensorsDtype::U64, .shape = {2}},
  };
  // The metadata values hold a quote and a newline that the JSON header has to escape.
  const std::map<std::string, std::string> metadata = {{"format", "pt"}, {"note", "say \"hi\"\n"}};
  // Layout and header failures stop the program before the output is opened, so they leave no file
  // behind.
  if (auto laid_out = quarn_io::lay_out_safetensors(tensors, argv[1]); !laid_out) {
    std::cerr << laid_out.error().message() << '\n';
    return 1;
  }
  const auto header = quarn_io::format_safetensors_header(tensors, metadata, argv[1]);
  if (!header) {
    std::cerr << header.error().message() << '\n';
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << *header;
  for (const auto& tensor : tensors) {
    // The tensor's byte size divided by the bytes per element gives its element count.
    const auto count =
        *quarn_io::tensor_bytes(tensor.dtype, tensor.shape) / quarn_io::element_bytes(tensor.dtype);
    // Each value depends only on its index k and the dtype, so the reading script can compute the
    // same value independently.
    for (std::uint64_t k = 0; k < count; ++k) out << element(tensor.dtype, k);
  }
  // Closing flushes the stream, so a failed open or write shows in its state once this returns.
  out.close();
  if (!out) {
    std::cerr << argv[1] << ": cannot write file\n";
    return 1;
  }
  return 0;
}
