/*
 * Places objects into free tile-memory gaps by best fit, taking the largest object first.
 * BestFitGaps indexes gaps by (usable length, position) pairs. Each take uses the aligned start of
 * the tightest gap that fits, then shrinks that gap and reindexes it. pack_objects_in_gaps maps
 * each object's original start to its new address and merges the placed ranges.
 * pack_sized_objects_in_gaps rounds sizes to an alignment and returns the ranges in input order. A
 * failed take ends packing with an error that reports the free bytes and the largest gap.
 */
#include "quarn/runtime/gap_packing.hpp"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "best_fit_gaps.hpp"
#include "common/debug_list.hpp"
#include "quarn/arithmetic.hpp"

namespace quarn_runtime {

namespace detail {

BestFitGaps::BestFitGaps(std::vector<quarn::AddressRange> gaps, std::uint32_t alignment)
    : gaps_(std::move(gaps)), alignment_(alignment) {
  // Every gap is offered to the index at construction; a gap that cannot be used stays in gaps_
  // but never enters the index.
  for (std::size_t position = 0; position < gaps_.size(); ++position) index(position);
}

void BestFitGaps::index(std::size_t position) {
  const auto& gap = gaps_[position];
  // A gap whose start cannot be aligned inside it holds nothing, not even an empty object.
  const auto aligned = quarn::checked_align_up(gap.start, alignment_);
  if (!aligned || *aligned > gap.end) return;
  by_length_.emplace(gap.end - *aligned, position);
}

std::optional<std::uint32_t> BestFitGaps::take(std::uint32_t size) {
  // The first pair at or above (size, 0) is the shortest gap that fits, with the lowest position
  // winning among equal lengths. With alignment 8 and gaps [0x10, 0x40) and [0x100, 0x118),
  // take(0x18) picks the second gap and returns 0x100. It leaves that gap as [0x118, 0x118),
  // reindexed with length 0.
  const auto tightest = by_length_.lower_bound({size, 0});
  if (tightest == by_length_.end()) return std::nullopt;
  const std::size_t position = tightest->second;
  // The entry is erased before the gap changes so that index() can insert the gap's new length.
  by_length_.erase(tightest);
  auto& gap = gaps_[position];
  // The index holds only gaps whose aligned start exists and leaves at least `size` bytes.
  const std::uint32_t address = *quarn::checked_align_up(gap.start, alignment_);
  gap.start = address + size;
  index(position);
  return address;
}

std::uint64_t BestFitGaps::free_bytes() const noexcept {
  return std::accumulate(
      gaps_.begin(), gaps_.end(), std::uint64_t{0},
      [](std::uint64_t sum, const quarn::AddressRange& gap) { return sum + gap.size(); });
}

std::uint32_t BestFitGaps::largest_gap() const noexcept {
  std::uint32_t largest = 0;
  // Measured by raw size, before the start is aligned.
  for (const auto& gap : gaps_) largest = std::max(largest, gap.size());
  return largest;
}

std::vector<quarn::AddressRange> sort_and_merge(std::vector<quarn::AddressRange> ranges) {
  std::ranges::sort(ranges);
  std::vector<quarn::AddressRange> merged;
  merged.reserve(ranges.size());
  for (const auto& range : ranges) {
    // A range that starts at or before the last merged end extends it, so [0, 8), [8, 16), [20,
    // 24) become [0, 16), [20, 24).
    if (!merged.empty() && range.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

}  // namespace detail

namespace {

std::unexpected<Error> no_gap(std::uint64_t size, std::string_view description, std::uint16_t tile,
                              const detail::BestFitGaps& gaps) {
  return fail(fmt::format(
      "no tile-memory gap can hold a {}-byte {} object on tile {}: {} free bytes, {}-byte largest "
      "gap",
      size, description, tile, gaps.free_bytes(), gaps.largest_gap()));
}

// Positions of `sizes`, largest first; equal sizes keep their input order so that results are
// reproducible.
template <class Size>
std::vector<std::size_t> largest_first(std::size_t count, Size size_of) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // std::greater with the size projection puts larger sizes first, and stable_sort keeps ties in
  // index order.
  std::ranges::stable_sort(order, std::greater{}, size_of);
  return order;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const PackedObjects& packed) {
  out << "PackedObjects { relocations: {";
  bool first = true;
  for (const auto& [start, address] : packed.relocations) {
    // The stream goes back to decimal after each pair so that later output is not printed in hex.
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
  detail::BestFitGaps index(std::move(gaps), OBJECT_ALIGNMENT);
  PackedObjects packed;
  std::vector<quarn::AddressRange> placed;
  placed.reserve(objects.size());
  for (const auto position :
       largest_first(objects.size(), [&](std::size_t i) { return objects[i].size(); })) {
    const auto& object = objects[position];
    const std::uint32_t size = object.size();
    const auto address = index.take(size);
    if (!address) return no_gap(size, description, tile, index);
    // Keyed by the object's original start; when objects share a start, the address kept is that
    // of the one placed last.
    packed.relocations[object.start] = *address;
    placed.push_back({*address, *address + size});
  }
  // Placed ranges are sorted and coalesced, so objects that touch are reported as one range.
  packed.placed = detail::sort_and_merge(std::move(placed));
  return packed;
}

Result<std::vector<quarn::AddressRange>> pack_sized_objects_in_gaps(
    std::uint16_t tile, std::span<const std::uint32_t> sizes, std::vector<quarn::AddressRange> gaps,
    std::uint32_t alignment, std::string_view description) {
  // Zero sizes and alignments that are not a power of two are rejected before anything is placed.
  if (!quarn::is_power_of_two(alignment) || std::ranges::find(sizes, 0u) != sizes.end()) {
    return fail(fmt::format("invalid {} placement request", description));
  }
  detail::BestFitGaps index(std::move(gaps), alignment);
  std::vector<quarn::AddressRange> result(sizes.size());
  for (const auto position : largest_first(sizes.size(), [&](std::size_t i) { return sizes[i]; })) {
    const auto size = quarn::checked_align_up(sizes[position], alignment);
    if (!size) {
      // The rounded size passes 2^32 and fits in no gap; report it as it would be.
      const std::uint64_t rounded =
          (std::uint64_t{sizes[position]} + alignment - 1) & ~(std::uint64_t{alignment} - 1);
      // For example, 0xFFFFFFF9 with alignment 16 is reported as 0x100000000.
      return no_gap(rounded, description, tile, index);
    }
    const auto address = index.take(*size);
    if (!address) return no_gap(*size, description, tile, index);
    const auto end = quarn::checked_add(*address, *size);
    if (!end) return fail(fmt::format("{} placement overflow", description));
    // Each result goes back to its size's input position, not to its place in the placement order.
    result[position] = {*address, *end};
  }
  return result;
}

}  // namespace quarn_runtime
