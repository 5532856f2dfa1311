// `free_regions` and the gap packers against an interval model computed in 64 bits, so that ends
// at 2^32 are exact. The model's free gaps are the window (start rounded up) less every
// reservation widened to whole granules; a packer's regions lie aligned inside the gaps, never
// share a byte, and the elements reported for executable objects cover every placed byte.
//
// Input: a selector byte (free regions, objects, sized objects, executable objects), then ranges
// near the bottom of tile memory or near the top of the address space.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fuzz/fuzz_input.hpp"
#include "quarn/arithmetic.hpp"
#include "quarn/device.hpp"
#include "quarn/runtime/placement/address_space.hpp"
#include "quarn/runtime/placement/executable_placement.hpp"
#include "quarn/runtime/placement/gap_packing.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"

namespace {

using quarn::AddressRange;
using Interval = std::pair<std::uint64_t, std::uint64_t>;

constexpr std::uint64_t TOP = std::uint64_t{1} << 32;

std::uint32_t address(quarn_fuzz::FuzzInput& in) {
  return in.address({0x4C000, 0x58000, 0x80000, 0xFFFFC000, 0xFFFFFF00}, 4);
}

std::vector<AddressRange> ranges(quarn_fuzz::FuzzInput& in, unsigned most) {
  std::vector<AddressRange> result(in.below(most + 1));
  for (auto& range : result) {
    range.start = address(in);
    range.end = in.flag() ? address(in) : range.start + in.size();
  }
  return result;
}

// Sorted, disjoint, non-touching union of `intervals`.
std::vector<Interval> merged(std::vector<Interval> intervals) {
  std::ranges::sort(intervals);
  std::vector<Interval> result;
  for (const auto& [start, end] : intervals) {
    if (start >= end) continue;
    if (!result.empty() && start <= result.back().second) {
      result.back().second = std::max(result.back().second, end);
    } else {
      result.emplace_back(start, end);
    }
  }
  return result;
}

bool inside(const std::vector<Interval>& set, std::uint64_t start, std::uint64_t end) {
  return start >= end || std::ranges::any_of(set, [&](const Interval& interval) {
           return interval.first <= start && end <= interval.second;
         });
}

std::uint64_t round_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

std::vector<Interval> intervals(const std::vector<AddressRange>& list);

void free_regions(quarn_fuzz::FuzzInput& in) {
  quarn_runtime::placement::AddressSpace space({address(in), address(in)});
  const auto reserved = ranges(in, 6);
  space.reserve_all(reserved);
  const std::uint64_t granularity = std::uint64_t{1} << in.below(17);
  const auto gaps = space.free_regions(static_cast<std::uint32_t>(granularity));

  // The window's bytes not covered by a widened reservation, as maximal intervals.
  std::vector<Interval> covered;
  for (const auto& range : reserved) {
    if (range.start >= range.end) continue;
    covered.emplace_back(range.start / granularity * granularity,
                         std::min(round_up(range.end, granularity), TOP));
  }
  covered = merged(covered);
  std::vector<Interval> expected;
  std::uint64_t cursor = round_up(space.bounds().start, granularity);
  const std::uint64_t window_end = space.bounds().end;
  for (const auto& [start, end] : covered) {
    if (cursor < std::min(start, window_end))
      expected.emplace_back(cursor, std::min(start, window_end));
    cursor = std::max(cursor, end);
  }
  if (cursor < window_end) expected.emplace_back(cursor, window_end);
  std::vector<Interval> actual;
  for (const auto& gap : gaps) actual.emplace_back(gap.start, gap.end);
  if (actual != expected) {
    const auto show = [](const std::vector<Interval>& list) {
      std::string text;
      for (const auto& [start, end] : list) text += fmt::format("[{:#x}, {:#x}) ", start, end);
      return text;
    };
    std::cerr << "window [" << std::hex << space.bounds().start << ", " << space.bounds().end
              << ") granularity " << granularity << "\nreserved " << show(intervals(reserved))
              << "\nfree_regions " << show(actual) << "\nmodel " << show(expected) << '\n';
    std::abort();
  }
}

// Disjoint gaps, in a shuffled order now and then.
std::vector<AddressRange> gaps(quarn_fuzz::FuzzInput& in) {
  std::vector<Interval> wanted;
  for (const auto& range : ranges(in, 5)) wanted.emplace_back(range.start, range.end);
  std::vector<AddressRange> result;
  for (const auto& [start, end] : merged(wanted)) {
    result.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)});
  }
  if (in.flag()) std::ranges::reverse(result);
  return result;
}

std::vector<Interval> intervals(const std::vector<AddressRange>& list) {
  std::vector<Interval> result;
  for (const auto& range : list) result.emplace_back(range.start, range.end);
  return merged(result);
}

// Regions inside the gaps, each within one, sharing no byte.
void check_regions(std::vector<Interval> regions, const std::vector<Interval>& free,
                   std::uint64_t alignment) {
  std::ranges::sort(regions);
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const auto [start, end] = regions[i];
    if (start % alignment != 0 || !inside(free, start, end)) std::abort();
    if (i > 0 && regions[i - 1].second > start && start < end) std::abort();
  }
}

void pack_objects(quarn_fuzz::FuzzInput& in) {
  const auto objects = ranges(in, 6);
  const auto free = gaps(in);
  const auto packed = quarn_runtime::pack_objects_in_gaps(2, objects, free, "test");
  if (!packed) {
    if (!packed.error().message().starts_with("no tile-memory gap can hold a ")) std::abort();
    return;
  }
  std::uint64_t bytes = 0;
  for (const auto& object : objects) bytes += object.size();
  std::uint64_t placed = 0;
  for (const auto& range : packed->placed) placed += range.size();
  // Merged ranges hold exactly the objects' bytes only when no two objects share one.
  if (bytes != placed) std::abort();
  const auto occupied = intervals(packed->placed);
  if (!std::ranges::all_of(occupied, [&](const Interval& range) {
        return inside(intervals(free), range.first, range.second);
      })) {
    std::abort();
  }
  for (const auto& object : objects) {
    // A repeated start keeps the address of the object placed last; check unique ones only.
    if (std::ranges::count(objects, object.start, &AddressRange::start) != 1) continue;
    const std::uint64_t address = packed->relocations.at(object.start);
    if (address % 8 != 0 || !inside(occupied, address, address + object.size())) std::abort();
  }
}

void pack_sized(quarn_fuzz::FuzzInput& in) {
  std::vector<std::uint32_t> sizes(in.below(6));
  for (auto& size : sizes) size = in.size();
  const auto free = gaps(in);
  const std::uint32_t alignment = in.below(8) == 0 ? in.below(40) : 1U << in.below(20);
  const auto packed = quarn_runtime::pack_sized_objects_in_gaps(2, sizes, free, alignment, "test");
  const bool invalid = !quarn::is_power_of_two(alignment) || std::ranges::count(sizes, 0U) > 0;
  if (!packed) {
    const auto& message = packed.error().message();
    if (invalid != (message == "invalid test placement request")) std::abort();
    if (invalid) return;
    // The no-room message names a size the caller asked for.
    const bool named = std::ranges::any_of(sizes, [&](std::uint32_t size) {
      return message.starts_with("no tile-memory gap can hold a " + std::to_string(size) +
                                 "-byte test object");
    });
    if (!named) std::abort();
    return;
  }
  if (invalid || packed->size() != sizes.size()) std::abort();
  std::vector<Interval> regions;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto& region = (*packed)[i];
    if (std::uint64_t{region.size()} != round_up(sizes[i], alignment)) std::abort();
    regions.emplace_back(region.start, region.end);
  }
  check_regions(regions, intervals(free), alignment);
}

void pack_executable(quarn_fuzz::FuzzInput& in) {
  const auto allocations = ranges(in, 4);
  const auto objects = ranges(in, 4);
  const auto reserved = ranges(in, 2);
  std::vector<AddressRange> available;
  if (in.flag()) available.push_back({address(in), address(in)});
  const std::uint32_t runtime_end = address(in);
  const auto packed = quarn_runtime::pack_executable_objects_for_tile(allocations, 2, runtime_end,
                                                                      objects, reserved, available);
  if (!packed) return;
  std::vector<Interval> elements;
  // A zero-size object leaves an empty element; only placed bytes need covering.
  for (const auto& element : packed->elements) {
    if (element.start % quarn::device::ELEMENT_SIZE != 0 ||
        (element.end % quarn::device::ELEMENT_SIZE != 0 && element.end != UINT32_MAX)) {
      std::abort();
    }
    elements.emplace_back(element.start, element.end == UINT32_MAX ? TOP : element.end);
  }
  for (const auto& range : packed->placed) {
    if (!inside(merged(elements), range.start, range.end)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarn_fuzz::FuzzInput in(data, size);
  switch (in.below(4)) {
    case 0:
      free_regions(in);
      break;
    case 1:
      pack_objects(in);
      break;
    case 2:
      pack_sized(in);
      break;
    default:
      pack_executable(in);
      break;
  }
  return 0;
}
