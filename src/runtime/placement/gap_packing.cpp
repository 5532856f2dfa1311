#include "quarn/runtime/placement/gap_packing.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <string>

#include <fmt/format.h>

#include "best_fit_gaps.hpp"
#include "common/debug_list.hpp"
#include "quarn/arithmetic.hpp"

namespace quarn_runtime {

namespace {

std::unexpected<Error> no_gap(std::uint64_t size, std::string_view description, std::uint16_t tile,
                              const detail::BestFitGaps& gaps) {
  return fail(fmt::format(
      "no tile-memory gap can hold a {}-byte {} object on tile {}: {} free bytes, {}-byte largest "
      "gap",
      size, description, tile, gaps.free_bytes(), gaps.largest_gap()));
}

// Positions 0 .. count - 1 ordered by `size_of`, largest first; equal sizes keep their input
// order so that results are reproducible. A stable radix sort over the bytes of the sizes, with
// the passes over bytes that are zero in every size skipped.
template <class SizeOf>
std::vector<std::uint32_t> largest_first(std::uint32_t count, SizeOf size_of) {
  std::vector<std::uint32_t> sizes(count);
  std::uint32_t largest = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    sizes[i] = size_of(i);
    largest = std::max(largest, sizes[i]);
  }
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  std::vector<std::uint32_t> sorted(count);
  for (unsigned shift = 0; shift < 32 && (largest >> shift) != 0; shift += 8) {
    // Inverted digits put larger sizes first.
    const auto digit = [&](std::uint32_t i) { return 0xFFu - ((sizes[i] >> shift) & 0xFFu); };
    std::array<std::uint32_t, 257> next{};
    for (const auto i : order) ++next[digit(i) + 1];
    std::partial_sum(next.begin(), next.end(), next.begin());
    for (const auto i : order) sorted[next[digit(i)]++] = i;
    order.swap(sorted);
  }
  return order;
}

// Each object's start mapped to its address; where starts repeat, the object placed last wins.
std::map<std::uint32_t, std::uint32_t> relocation_map(std::span<const quarn::AddressRange> objects,
                                                      std::span<const std::uint32_t> order,
                                                      std::span<const std::uint32_t> address_of) {
  std::map<std::uint32_t, std::uint32_t> relocations;
  const bool ascending =
      std::ranges::adjacent_find(objects, [](const auto& left, const auto& right) {
        return left.start >= right.start;
      }) == objects.end();
  if (ascending) {
    // Distinct starts in input order: every insertion goes at the end.
    for (std::size_t i = 0; i < objects.size(); ++i) {
      relocations.emplace_hint(relocations.end(), objects[i].start, address_of[i]);
    }
  } else {
    for (const auto i : order) relocations[objects[i].start] = address_of[i];
  }
  return relocations;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const PackedObjects& packed) {
  out << "PackedObjects { relocations: {";
  bool first = true;
  for (const auto& [start, address] : packed.relocations) {
    out << (first ? "" : ", ") << "0x" << std::hex << start << ": 0x" << address << std::dec;
    first = false;
  }
  out << "}, placed: ";
  return quarn::detail::write_list(out, packed.placed) << " }";
}

Result<PackedObjects> pack_objects_in_gaps(std::uint16_t tile,
                                           std::span<const quarn::AddressRange> objects,
                                           std::vector<quarn::AddressRange> gaps,
                                           std::string_view description) {
  constexpr std::uint32_t OBJECT_ALIGNMENT = 8;
  const auto count = quarn::narrow<std::uint32_t>(objects.size());
  if (!count) return fail(std::string(quarn::NARROWING_ERROR));
  detail::BestFitGaps index(std::move(gaps), OBJECT_ALIGNMENT);
  const auto order = largest_first(*count, [&](std::uint32_t i) { return objects[i].size(); });
  std::vector<std::uint32_t> address_of(*count);
  std::vector<std::uint32_t> gap_of(*count);
  for (const auto i : order) {
    const std::uint32_t size = objects[i].size();
    const auto placement = index.take(size);
    if (!placement) return no_gap(size, description, tile, index);
    address_of[i] = placement->address;
    gap_of[i] = placement->gap;
  }

  std::vector<quarn::AddressRange> placed(*count);
  if (index.ascending()) {
    // Ascending disjoint gaps fill from below, so ordering placements by gap, and by placement
    // time within a gap, orders them by address: a counting sort instead of a comparison sort.
    std::vector<std::uint32_t> next(index.gap_count() + std::size_t{1}, 0);
    for (const auto i : order) ++next[gap_of[i] + std::size_t{1}];
    std::partial_sum(next.begin(), next.end(), next.begin());
    for (const auto i : order) {
      placed[next[gap_of[i]]++] = {address_of[i], address_of[i] + objects[i].size()};
    }
  } else {
    for (std::uint32_t i = 0; i < *count; ++i) {
      placed[i] = {address_of[i], address_of[i] + objects[i].size()};
    }
    std::ranges::sort(placed);
  }
  return PackedObjects{.relocations = relocation_map(objects, order, address_of),
                       .placed = quarn::merge_sorted_ranges(placed)};
}

Result<std::vector<quarn::AddressRange>> pack_sized_objects_in_gaps(
    std::uint16_t tile, std::span<const std::uint32_t> sizes, std::vector<quarn::AddressRange> gaps,
    std::uint32_t alignment, std::string_view description) {
  if (!quarn::is_power_of_two(alignment) || std::ranges::find(sizes, 0u) != sizes.end()) {
    return fail(fmt::format("invalid {} placement request", description));
  }
  const auto count = quarn::narrow<std::uint32_t>(sizes.size());
  if (!count) return fail(std::string(quarn::NARROWING_ERROR));
  detail::BestFitGaps index(std::move(gaps), alignment);
  std::vector<quarn::AddressRange> result(sizes.size());
  for (const auto i : largest_first(*count, [&](std::uint32_t j) { return sizes[j]; })) {
    const auto size = quarn::checked_align_up(sizes[i], alignment);
    // The message names the size the caller asked for; one whose rounding passes 2^32 fits in no
    // gap.
    if (!size) return no_gap(sizes[i], description, tile, index);
    const auto placement = index.take(*size);
    if (!placement) return no_gap(sizes[i], description, tile, index);
    const auto end = quarn::checked_add(placement->address, *size);
    if (!end) return fail(fmt::format("{} placement overflow", description));
    result[i] = {placement->address, *end};
  }
  return result;
}

}  // namespace quarn_runtime
