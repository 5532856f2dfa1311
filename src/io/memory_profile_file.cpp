#include "quarn/io/memory_profile_file.hpp"

#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;
using quarn_package::memory_profile::TileMemory;

constexpr std::string_view FORMAT = "quarn.memory-profile";
constexpr json::Keys KEYS{std::string_view("memory_base"), std::string_view("memory_size"),
                          std::string_view("tiles")};

MemoryRegion region(json::Reader& reader, json::Value& value) {
  static constexpr json::Keys keys{std::string_view("address"),   std::string_view("size"),
                                   std::string_view("category"),  std::string_view("name"),
                                   std::string_view("tensor"),    std::string_view("live_from"),
                                   std::string_view("live_until")};
  MemoryRegion result;
  reader.object(
      value, json::Keys<7>{keys.names, 1U << 4}, [&](std::size_t key, json::Value& field) {
        switch (key) {
          case 0:
            result.address = reader.address(field);
            break;
          case 1:
            result.size = json::u32(reader, field, "size");
            break;
          case 2:
            result.category = reader.string(field);
            break;
          case 3:
            result.name = reader.string(field);
            break;
          case 4:
            result.tensor = json::u64(reader, field, "tensor id");
            break;
          case 5:
            result.live_from = json::u64(reader, field, "phase number");
            break;
          default:
            result.live_until = reader.is_null(field) ? quarn_compiler::LIVE_TO_END
                                                      : json::u64(reader, field, "phase number");
        }
      });
  return result;
}

TileMemory tile_memory(json::Reader& reader, json::Value& value) {
  static constexpr json::Keys keys{std::string_view("logical_tile"),
                                   std::string_view("physical_tile"), std::string_view("regions")};
  TileMemory result;
  reader.object(value, keys, [&](std::size_t key, json::Value& field) {
    if (key == 0) result.logical_tile = json::tile(reader, field);
    if (key == 1) {
      result.physical_tile = reader.unsigned_number<std::uint16_t>(field, "physical tile number");
    }
    if (key == 2) {
      result.regions = reader.vector<MemoryRegion>(
          field, [&](json::Value& item) { return region(reader, item); });
    }
  });
  return result;
}

Result<MemoryProfile> parse(const json::Document& document) {
  return json::parse_model<MemoryProfile>(
      document, FORMAT, KEYS,
      [](json::Reader& reader, std::size_t key, json::Value& value, MemoryProfile& profile) {
        if (key == 0) profile.memory_base = reader.address(value);
        if (key == 1) profile.memory_size = json::u32(reader, value, "size");
        if (key == 2) {
          profile.tiles = reader.vector<TileMemory>(
              value, [&](json::Value& item) { return tile_memory(reader, item); });
        }
      });
}

void write_members(json::Writer& writer, const MemoryProfile& profile) {
  writer.key("memory_base").address(profile.memory_base);
  writer.key("memory_size").number(profile.memory_size);
  writer.key("tiles");
  writer.begin_array(json::Style::Block);
  for (const auto& tile : profile.tiles) {
    writer.begin_object(json::Style::Block);
    writer.key("logical_tile").number(tile.logical_tile);
    writer.key("physical_tile").number(tile.physical_tile);
    writer.key("regions");
    writer.begin_array(json::Style::Block);
    for (const auto& region : tile.regions) {
      writer.begin_object();
      writer.key("address").address(region.address);
      writer.key("size").number(region.size);
      writer.key("category").string(region.category);
      writer.key("name").string(region.name);
      if (region.tensor) writer.key("tensor").number(*region.tensor);
      writer.key("live_from").number(region.live_from);
      writer.key("live_until");
      if (region.live_until == quarn_compiler::LIVE_TO_END) {
        writer.null();
      } else {
        writer.number(region.live_until);
      }
      writer.end_object();
    }
    writer.end_array();
    writer.end_object();
  }
  writer.end_array();
}

}  // namespace

Result<quarn_package::memory_profile::MemoryProfile> read_memory_profile(
    const std::filesystem::path& file) {
  return json::read_file(file, parse);
}

Result<quarn_package::memory_profile::MemoryProfile> parse_memory_profile(
    std::string_view text, std::string_view file_name) {
  return parse(json::borrow(text, file_name));
}

Result<void> write_memory_profile(const std::filesystem::path& file,
                                  const quarn_package::memory_profile::MemoryProfile& model) {
  return json::write_file(file, [&](std::ostream& out) { write_memory_profile(out, model); });
}

void write_memory_profile(std::ostream& out,
                          const quarn_package::memory_profile::MemoryProfile& model) {
  json::write_model(out, FORMAT, [&](json::Writer& writer) { write_members(writer, model); });
}

}  // namespace quarn_io
