/*
 * Parses a textual tile selection such as "3, 10-12" into sorted, merged half-open ranges of
 * logical tile numbers and answers membership queries on them. Items are separated by commas; each
 * is a single tile or an inclusive first-last pair, with spaces allowed around each part. Each
 * number must fit 16 bits. The ranges are then sorted and merged so that contains can
 * binary-search them.
 */
#include "quarn/io/tile_selection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace quarn_io {
namespace {

// Only spaces are trimmed, so a tab or other whitespace makes the number invalid.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A decimal number of digits only, or nothing. Numbers too large for 64 bits saturate so that
// they still report as not fitting a tile number.
std::optional<std::uint64_t> decimal(std::string_view text) {
  // Signs, empty text and any non-digit are rejected before from_chars, so only overflow can make
  // it fail.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  return value;
}

}  // namespace

bool TileSelection::contains(std::uint16_t logical_tile) const noexcept {
  // Assumes sorted, disjoint ranges as the parser builds them. For [3,4) and [10,13) and tile 11,
  // the first end 4 is at most 11, so the search lands on [10,13), which holds 11.
  const auto range = std::ranges::partition_point(
      ranges, [&](const quarn::Range<std::uint32_t>& r) { return r.end <= logical_tile; });
  return range != ranges.end() && range->contains(logical_tile);
}

std::ostream& operator<<(std::ostream& out, const TileSelection& selection) {
  out << "TileSelection { ";
  bool first = true;
  for (const auto& range : selection.ranges) {
    out << (first ? "" : ", ") << '[' << range.start << ", " << range.end << ')';
    first = false;
  }
  return out << " }";
}

Result<TileSelection> parse_tile_selection(std::string_view text, std::string_view origin) {
  const auto fail = [&](std::string what) {
    return std::unexpected(Error(std::string(origin), "", std::move(what)));
  };
  if (trimmed(text).empty()) return fail("tile selection is empty");

  std::vector<quarn::Range<std::uint32_t>> ranges;
  while (true) {
    const auto comma = text.find(',');
    // With no comma, substr takes the rest of the text and this is the last item; an empty item,
    // as in "3,,4", fails to parse as a number.
    const std::string_view item = trimmed(text.substr(0, comma));
    const auto dash = item.find('-');
    const std::string_view first_text = trimmed(item.substr(0, dash));
    const std::string_view last_text =
        dash == std::string_view::npos ? first_text : trimmed(item.substr(dash + 1));
    const auto first = decimal(first_text);
    const auto last = decimal(last_text);
    if (!first || !last) {
      return fail(fmt::format("\"{}\" is not a tile or a range of tiles", item));
    }
    for (const std::uint64_t tile : {*first, *last}) {
      if (tile > std::numeric_limits<std::uint16_t>::max()) {
        return fail(fmt::format("tile {} does not fit an unsigned 16-bit tile number",
                                tile == *first ? first_text : last_text));
      }
    }
    if (*last < *first) return fail(fmt::format("tile range \"{}\" ends before it starts", item));
    // The inclusive last tile becomes an exclusive end; 32 bits keep 65535 + 1 representable.
    ranges.push_back({static_cast<std::uint32_t>(*first), static_cast<std::uint32_t>(*last) + 1});
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }

  std::ranges::sort(ranges);
  TileSelection selection;
  for (const auto& range : ranges) {
    // start <= end merges touching ranges too: "3-5, 6" gives [3,6) and [6,7), which merge into
    // [3,7); duplicates and overlaps collapse the same way.
    if (!selection.ranges.empty() && range.start <= selection.ranges.back().end) {
      selection.ranges.back().end = std::max(selection.ranges.back().end, range.end);
    } else {
      selection.ranges.push_back(range);
    }
  }
  return selection;
}

}  // namespace quarn_io
