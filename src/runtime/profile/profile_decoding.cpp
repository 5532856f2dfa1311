#include "quarn/runtime/profile/profile_decoding.hpp"

#include <ostream>
#include <vector>

#include "common/debug_list.hpp"
#include "common/parallel_for_tiles.hpp"
#include "quarn/arithmetic.hpp"

namespace quarn_runtime {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::TileProfile;

namespace {

// The little-endian word at byte `at` of `bytes`. REQUIRES: `at` + 4 <= `bytes.size()`.
std::uint32_t read_word(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8U |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16U |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24U;
}

}  // namespace

Result<ProfileReport> ProfileLayout::decode(std::span<const std::uint8_t> output,
                                            std::uint64_t clock_hz, unsigned threads) const {
  if (output_offset > output.size()) return fail("profile output offset exceeds host result");
  const auto area = output.subspan(static_cast<std::size_t>(output_offset));

  // The words of every tile, checked before anything is decoded.
  std::vector<std::span<const std::uint8_t>> tile_words;
  tile_words.reserve(tiles.size());
  for (const auto& tile : tiles) {
    const std::uint64_t steps = tile.steps.size();
    const auto size = tile.boundary_samples
                          ? quarn::checked_add(steps, std::uint64_t{1}).and_then([](auto words) {
                              return quarn::checked_mul(words, std::uint64_t{4});
                            })
                          : quarn::checked_mul(steps, std::uint64_t{8});
    if (!size) return fail("profile sample size overflow");
    const auto end = quarn::checked_add(tile.file_offset, *size);
    if (!end || *end > area.size()) return fail("profile tile range exceeds host result");
    tile_words.push_back(
        area.subspan(static_cast<std::size_t>(tile.file_offset), static_cast<std::size_t>(*size)));
  }

  ProfileReport report{.clock_hz = clock_hz, .tiles = std::vector<TileProfile>(tiles.size())};
  quarn::detail::parallel_for_tiles(tiles.size(), threads, [&](std::size_t t) {
    const auto& tile = tiles[t];
    const auto words = tile_words[t];
    // With boundary samples step i runs from word i to word i + 1; otherwise it owns words 2i
    // and 2i + 1.
    const std::size_t stride = tile.boundary_samples ? 4 : 8;
    auto& profile = report.tiles[t];
    profile.physical_tile = tile.physical_tile;
    profile.samples.reserve(tile.steps.size());
    for (std::size_t i = 0; i < tile.steps.size(); ++i) {
      // Built in place: the step is copied once and not moved again.
      profile.samples.emplace_back(tile.steps[i], read_word(words, i * stride),
                                   read_word(words, i * stride + 4));
    }
  });
  return report;
}

std::ostream& operator<<(std::ostream& out, const ProfileTileLayout& tile) {
  out << "ProfileTileLayout { physical_tile: " << tile.physical_tile
      << ", file_offset: " << tile.file_offset << ", steps: ";
  quarn::detail::write_list(out, tile.steps);
  return out << ", boundary_samples: " << (tile.boundary_samples ? "true" : "false") << " }";
}

std::ostream& operator<<(std::ostream& out, const ProfileLayout& layout) {
  out << "ProfileLayout { output_offset: " << layout.output_offset << ", tiles: ";
  return quarn::detail::write_list(out, layout.tiles) << " }";
}

}  // namespace quarn_runtime
