// Decodes a profile buffer whose layout and bytes both come from the fuzz input, and checks every
// decoded word against a direct read of the buffer.
//
// Input: a header byte (tile count in the low 3 bits, bit 3 selecting a raw 64-bit output
// offset), the output offset, then per tile a flags byte (bit 0 boundary samples, bit 1 a raw
// 64-bit file offset), its physical tile, file offset and step count; the rest is the buffer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"

namespace {

std::uint64_t offset(quarn_fuzz::FuzzInput& reader, bool raw) {
  return raw ? reader.take<std::uint64_t>() : reader.take<std::uint16_t>();
}

std::uint32_t word_at(std::span<const std::uint8_t> buffer, std::uint64_t at) {
  std::uint32_t word = 0;
  for (std::uint64_t i = 0; i < 4; ++i)
    word |= static_cast<std::uint32_t>(buffer[at + i]) << (8 * i);
  return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarn_fuzz::FuzzInput reader(data, size);
  const auto header = reader.take<std::uint8_t>();
  quarn_runtime::ProfileLayout layout{.output_offset = offset(reader, (header & 8U) != 0)};
  for (unsigned t = 0; t < (header & 7U); ++t) {
    const auto flags = reader.take<std::uint8_t>();
    quarn_runtime::ProfileTileLayout tile{.physical_tile = reader.take<std::uint32_t>()};
    tile.file_offset = offset(reader, (flags & 2U) != 0);
    tile.boundary_samples = (flags & 1U) != 0;
    const auto steps = reader.take<std::uint8_t>();
    for (std::uint32_t i = 0; i < steps; ++i) {
      tile.steps.push_back({.local_index = i, .phase = i, .operation = std::to_string(i)});
    }
    layout.tiles.push_back(std::move(tile));
  }
  const auto buffer = reader.rest();

  const auto report = layout.decode(buffer, 1'000'000);
  if (!report) return 0;
  // Success promises every tile's words lie inside the profile area; read them independently.
  if (report->tiles.size() != layout.tiles.size()) std::abort();
  for (std::size_t t = 0; t < layout.tiles.size(); ++t) {
    const auto& tile = layout.tiles[t];
    const auto& samples = report->tiles[t].samples;
    if (samples.size() != tile.steps.size()) std::abort();
    const std::uint64_t stride = tile.boundary_samples ? 4 : 8;
    const std::uint64_t base = layout.output_offset + tile.file_offset;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (samples[i].step != tile.steps[i] ||
          samples[i].start_cycle != word_at(buffer, base + i * stride) ||
          samples[i].end_cycle != word_at(buffer, base + i * stride + 4)) {
        std::abort();
      }
    }
  }
  return 0;
}
