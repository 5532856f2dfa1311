#include "quarn/io/placement_file.hpp"

#include <fmt/format.h>

#include <map>
#include <ostream>

#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

constexpr std::string_view EXECUTABLE_FORMAT = "quarn.executable-placement";
constexpr std::string_view DATA_FORMAT = "quarn.data-placement";

std::vector<quarn::AddressRange> ranges(json::Reader& reader, json::Value& value) {
  return reader.vector<quarn::AddressRange>(
      value, [&](json::Value& item) { return json::address_range(reader, item); });
}

void write_ranges(json::Writer& writer, const std::vector<quarn::AddressRange>& ranges) {
  writer.begin_array();
  for (const auto& range : ranges) json::write_range(writer, range);
  writer.end_array();
}

// Relocations are [from, to] address pairs in strictly ascending order of `from`.
std::map<std::uint32_t, std::uint32_t> relocations(json::Reader& reader, json::Value& value) {
  std::map<std::uint32_t, std::uint32_t> result;
  reader.array(value, [&](json::Value& item) {
    std::array<std::uint32_t, 2> pair{};
    std::size_t count = 0;
    reader.array(item, [&](json::Value& address) {
      if (count == 2) reader.fail("a relocation is a [from, to] address pair");
      pair[count++] = reader.address(address);
    });
    if (count != 2) reader.fail("a relocation is a [from, to] address pair");
    if (!result.empty() && pair[0] <= result.rbegin()->first) {
      reader.fail(fmt::format("0x{:x} follows 0x{:x}: relocations are in ascending order", pair[0],
                              result.rbegin()->first));
    }
    result.emplace_hint(result.end(), pair[0], pair[1]);
  });
  return result;
}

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

// Reads a "packed" object; data placement has no "elements".
template <class Packed>
Packed packed(json::Reader& reader, json::Value& value) {
  constexpr bool executable = requires(Packed packed) {
    packed.elements;
  };
  static constexpr json::Keys executable_keys{
      std::string_view("relocations"), std::string_view("placed"), std::string_view("elements")};
  static constexpr json::Keys data_keys{std::string_view("relocations"),
                                        std::string_view("placed")};
  Packed result;
  const auto field = [&](std::size_t key, json::Value& item) {
    if (key == 0) result.relocations = relocations(reader, item);
    if (key == 1) result.placed = ranges(reader, item);
    if constexpr (executable) {
      if (key == 2) result.elements = ranges(reader, item);
    }
  };
  if constexpr (executable) {
    reader.object(value, executable_keys, field);
  } else {
    reader.object(value, data_keys, field);
  }
  return result;
}

template <class Packed>
void write_packed(json::Writer& writer, const Packed& packed) {
  writer.begin_object(json::Style::Block);
  writer.key("relocations");
  write_relocations(writer, packed.relocations);
  writer.key("placed");
  write_ranges(writer, packed.placed);
  if constexpr (requires { packed.elements; }) {
    writer.key("elements");
    write_ranges(writer, packed.elements);
  }
  writer.end_object();
}

template <class Tile>
Tile tile_placement(json::Reader& reader, json::Value& value) {
  static constexpr json::Keys keys{std::string_view("tile"), std::string_view("base"),
                                   std::string_view("packed")};
  Tile result;
  reader.object(value, json::Keys<3>{keys.names, 6U}, [&](std::size_t key, json::Value& field) {
    if (key == 0) result.tile = json::tile(reader, field);
    if (key == 1) result.base = reader.address(field);
    if (key == 2)
      result.packed = packed<typename decltype(result.packed)::value_type>(reader, field);
  });
  return result;
}

template <class Tile>
void write_tiles(json::Writer& writer, const std::vector<Tile>& tiles) {
  writer.key("tiles");
  writer.begin_array(json::Style::Block);
  for (const auto& tile : tiles) {
    writer.begin_object(json::Style::Block);
    writer.key("tile").number(tile.tile);
    if (tile.base) writer.key("base").address(*tile.base);
    if (tile.packed) {
      writer.key("packed");
      write_packed(writer, *tile.packed);
    }
    writer.end_object();
  }
  writer.end_array();
}

Result<ExecutablePlacement> parse_executable(const json::Document& document) {
  static constexpr json::Keys keys{std::string_view("runtime_end"), std::string_view("common_base"),
                                   std::string_view("tiles")};
  return json::parse_model<ExecutablePlacement>(
      document, EXECUTABLE_FORMAT, json::Keys<3>{keys.names, 2U},
      [](json::Reader& reader, std::size_t key, json::Value& value, ExecutablePlacement& model) {
        if (key == 0) model.runtime_end = reader.address(value);
        if (key == 1) model.common_base = reader.address(value);
        if (key == 2) {
          model.tiles = reader.vector<TileExecutablePlacement>(value, [&](json::Value& item) {
            return tile_placement<TileExecutablePlacement>(reader, item);
          });
        }
      });
}

Result<DataPlacement> parse_data(const json::Document& document) {
  static constexpr json::Keys keys{std::string_view("runtime_end"), std::string_view("tiles")};
  return json::parse_model<DataPlacement>(
      document, DATA_FORMAT, keys,
      [](json::Reader& reader, std::size_t key, json::Value& value, DataPlacement& model) {
        if (key == 0) model.runtime_end = reader.address(value);
        if (key == 1) {
          model.tiles = reader.vector<TileDataPlacement>(value, [&](json::Value& item) {
            return tile_placement<TileDataPlacement>(reader, item);
          });
        }
      });
}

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
  out << fmt::format("ExecutablePlacement {{ runtime_end: 0x{:x}, common_base: ",
                     placement.runtime_end);
  if (placement.common_base) {
    out << fmt::format("0x{:x}", *placement.common_base);
  } else {
    out << "none";
  }
  return write_tile_list(out << ", ", placement.tiles) << " }";
}

std::ostream& operator<<(std::ostream& out, const DataPlacement& placement) {
  out << fmt::format("DataPlacement {{ runtime_end: 0x{:x}, ", placement.runtime_end);
  return write_tile_list(out, placement.tiles) << " }";
}

Result<ExecutablePlacement> read_executable_placement(const std::filesystem::path& file) {
  return json::read_file(file, parse_executable);
}

Result<ExecutablePlacement> parse_executable_placement(std::string_view text,
                                                       std::string_view file_name) {
  return parse_executable(json::borrow(text, file_name));
}

Result<void> write_executable_placement(const std::filesystem::path& file,
                                        const ExecutablePlacement& model) {
  return json::write_file(file, [&](std::ostream& out) { write_executable_placement(out, model); });
}

void write_executable_placement(std::ostream& out, const ExecutablePlacement& model) {
  json::write_model(out, EXECUTABLE_FORMAT, [&](json::Writer& writer) {
    writer.key("runtime_end").address(model.runtime_end);
    if (model.common_base) writer.key("common_base").address(*model.common_base);
    write_tiles(writer, model.tiles);
  });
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
  json::write_model(out, DATA_FORMAT, [&](json::Writer& writer) {
    writer.key("runtime_end").address(model.runtime_end);
    write_tiles(writer, model.tiles);
  });
}

}  // namespace quarn_io
