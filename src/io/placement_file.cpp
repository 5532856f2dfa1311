/*
 * Reads and writes executable and data placement models as JSON, and prints them as one-line text
 * for diagnostics. Each model is described by constexpr field tables at three levels: top-level
 * fields, per-tile fields and packed-object fields. The generic json::parse_model and
 * json::write_model walk those tables, paired with a format tag. Reading a file or borrowed text
 * goes through parse_executable or parse_data, and writing a file goes through json::write_file
 * into the stream overloads. Relocations use a custom codec that requires [from, to] pairs in
 * strictly ascending `from` order, while address ranges use json::address_range and
 * json::write_range.
 */
#include "quarn/io/placement_file.hpp"

#include <fmt/format.h>

#include <map>
#include <ostream>

#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

// The tag is handed to both parse_model and write_model, so the reader and writer of executable
// placements use the same value.
constexpr std::string_view EXECUTABLE_FORMAT = "quarn.executable-placement";
constexpr std::string_view DATA_FORMAT = "quarn.data-placement";

// Decodes each array item with json::address_range on the same reader, so a bad range fails
// through that reader.
std::vector<quarn::AddressRange> ranges(json::Reader& reader, json::Value& value) {
  return reader.vector<quarn::AddressRange>(
      value, [&](json::Value& item) { return json::address_range(reader, item); });
}

// Counterpart of ranges: one array, with the ranges in vector order.
void write_ranges(json::Writer& writer, const std::vector<quarn::AddressRange>& ranges) {
  writer.begin_array();
  for (const auto& range : ranges) json::write_range(writer, range);
  writer.end_array();
}

// Relocations are [from, to] address pairs in strictly ascending order of `from`.
std::map<std::uint32_t, std::uint32_t> relocations(json::Reader& reader, json::Value& value) {
  // Worked case: [[0x10,0x40],[0x20,0x50]] is accepted, while [[0x20,0x50],[0x10,0x40]] fails with
  // "0x10 follows 0x20".
  std::map<std::uint32_t, std::uint32_t> result;
  reader.array(value, [&](json::Value& item) {
    std::array<std::uint32_t, 2> pair{};
    std::size_t count = 0;
    reader.array(item, [&](json::Value& address) {
      // Checked before the store, so a third address is rejected here, before it would be stored
      // at pair[2].
      if (count == 2) reader.fail("a relocation is a [from, to] address pair");
      pair[count++] = reader.address(address);
    });
    // Catches pairs with fewer than two addresses, an empty array included.
    if (count != 2) reader.fail("a relocation is a [from, to] address pair");
    // Uses <=, so a repeated `from` also fails rather than being merged or overwritten.
    if (!result.empty() && pair[0] <= result.rbegin()->first) {
      reader.fail(fmt::format("0x{:x} follows 0x{:x}: relocations are in ascending order", pair[0],
                              result.rbegin()->first));
    }
    // Each key exceeds every earlier one, so hinting at end() appends without a search.
    result.emplace_hint(result.end(), pair[0], pair[1]);
  });
  return result;
}

// Map order is ascending `from`, so the output satisfies the ordering that relocations demands
// when it is read back.
void write_relocations(json::Writer& writer, const std::map<std::uint32_t, std::uint32_t>& map) {
  writer.begin_array();
  for (const auto& [from, to] : map) {
    writer.begin_array();
    writer.address(from);
    writer.address(to);
    writer.end_array();
  }
  writer.end_array();
}

using quarn_runtime::PackedExecutableObjects;
using quarn_runtime::PackedObjects;

// json::via binds each member to the custom read and write functions above.
constexpr json::Field<PackedExecutableObjects> EXECUTABLE_PACKED_FIELDS[] = {
    json::via<&PackedExecutableObjects::relocations, relocations, write_relocations>("relocations"),
    json::via<&PackedExecutableObjects::placed, ranges, write_ranges>("placed"),
    json::via<&PackedExecutableObjects::elements, ranges, write_ranges>("elements"),
};

// Data placement has no "elements".
constexpr json::Field<PackedObjects> DATA_PACKED_FIELDS[] = {
    json::via<&PackedObjects::relocations, relocations, write_relocations>("relocations"),
    json::via<&PackedObjects::placed, ranges, write_ranges>("placed"),
};

// "packed" is a nested object written in block style through EXECUTABLE_PACKED_FIELDS.
constexpr json::Field<TileExecutablePlacement> EXECUTABLE_TILE_FIELDS[] = {
    json::tile<&TileExecutablePlacement::tile>("tile"),
    json::address<&TileExecutablePlacement::base>("base"),
    json::object<&TileExecutablePlacement::packed, EXECUTABLE_PACKED_FIELDS>("packed",
                                                                             json::Style::Block),
};

constexpr json::Field<TileDataPlacement> DATA_TILE_FIELDS[] = {
    json::tile<&TileDataPlacement::tile>("tile"),
    json::address<&TileDataPlacement::base>("base"),
    json::object<&TileDataPlacement::packed, DATA_PACKED_FIELDS>("packed", json::Style::Block),
};

// "tiles" is an array of objects, each described by EXECUTABLE_TILE_FIELDS.
constexpr json::Field<ExecutablePlacement> EXECUTABLE_FIELDS[] = {
    json::address<&ExecutablePlacement::runtime_end>("runtime_end"),
    json::address<&ExecutablePlacement::common_base>("common_base"),
    json::objects<&ExecutablePlacement::tiles, EXECUTABLE_TILE_FIELDS>("tiles", json::Style::Block),
};

// Unlike the executable table, this one has no common_base.
constexpr json::Field<DataPlacement> DATA_FIELDS[] = {
    json::address<&DataPlacement::runtime_end>("runtime_end"),
    json::objects<&DataPlacement::tiles, DATA_TILE_FIELDS>("tiles", json::Style::Block),
};

// Used by both the file reader and the text parser.
Result<ExecutablePlacement> parse_executable(const json::Document& document) {
  return json::parse_model<ExecutablePlacement>(document, EXECUTABLE_FORMAT, EXECUTABLE_FIELDS);
}

Result<DataPlacement> parse_data(const json::Document& document) {
  return json::parse_model<DataPlacement>(document, DATA_FORMAT, DATA_FIELDS);
}

// Shared by both operator<< overloads, since both tile types have tile, base and packed members.
// An empty base or packed prints as none, giving text like "tiles: [{ tile: …, base: 0x100,
// packed: none }]".
template <class Tile>
std::ostream& write_tile_list(std::ostream& out, const std::vector<Tile>& tiles) {
  out << "tiles: [";
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    out << (i == 0 ? "" : ", ") << "{ tile: " << tiles[i].tile << ", base: ";
    if (tiles[i].base) {
      out << fmt::format("0x{:x}", *tiles[i].base);
    } else {
      out << "none";
    }
    out << ", packed: ";
    if (tiles[i].packed) {
      out << *tiles[i].packed;
    } else {
      out << "none";
    }
    out << " }";
  }
  return out << ']';
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExecutablePlacement& placement) {
  // {{ is fmt's escaped brace, so the text opens with "ExecutablePlacement { runtime_end: 0x".
  out << fmt::format("ExecutablePlacement {{ runtime_end: 0x{:x}, common_base: ",
                     placement.runtime_end);
  if (placement.common_base) {
    out << fmt::format("0x{:x}", *placement.common_base);
  } else {
    out << "none";
  }
  // The ", " separator goes after common_base, and the outer brace is closed after the tile list.
  return write_tile_list(out << ", ", placement.tiles) << " }";
}

std::ostream& operator<<(std::ostream& out, const DataPlacement& placement) {
  // The separator is inside the format string here because no common_base comes between.
  out << fmt::format("DataPlacement {{ runtime_end: 0x{:x}, ", placement.runtime_end);
  return write_tile_list(out, placement.tiles) << " }";
}

Result<ExecutablePlacement> read_executable_placement(const std::filesystem::path& file) {
  return json::read_file(file, parse_executable);
}

Result<ExecutablePlacement> parse_executable_placement(std::string_view text,
                                                       std::string_view file_name) {
  // json::borrow wraps the given text, labelled with file_name, as a document, so no file is read.
  return parse_executable(json::borrow(text, file_name));
}

Result<void> write_executable_placement(const std::filesystem::path& file,
                                        const ExecutablePlacement& model) {
  // The stream overload does the writing, and write_file supplies the stream for the path and
  // returns its Result.
  return json::write_file(file, [&](std::ostream& out) { write_executable_placement(out, model); });
}

void write_executable_placement(std::ostream& out, const ExecutablePlacement& model) {
  json::write_model(out, EXECUTABLE_FORMAT, EXECUTABLE_FIELDS, model);
}

Result<DataPlacement> read_data_placement(const std::filesystem::path& file) {
  return json::read_file(file, parse_data);
}

Result<DataPlacement> parse_data_placement(std::string_view text, std::string_view file_name) {
  return parse_data(json::borrow(text, file_name));
}

Result<void> write_data_placement(const std::filesystem::path& file, const DataPlacement& model) {
  return json::write_file(file, [&](std::ostream& out) { write_data_placement(out, model); });
}

void write_data_placement(std::ostream& out, const DataPlacement& model) {
  json::write_model(out, DATA_FORMAT, DATA_FIELDS, model);
}

}  // namespace quarn_io
