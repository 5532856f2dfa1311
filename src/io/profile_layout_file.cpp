#include "quarn/io/profile_layout_file.hpp"

#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

using quarn_runtime::ProfileLayout;
using quarn_runtime::ProfileTileLayout;

constexpr std::string_view FORMAT = "quarn.profile-layout";
constexpr json::Keys KEYS{std::string_view("output_offset"), std::string_view("tiles")};

ProfileTileLayout tile_layout(json::Reader& reader, json::Value& value) {
  static constexpr json::Keys keys{std::string_view("physical_tile"),
                                   std::string_view("file_offset"), std::string_view("steps"),
                                   std::string_view("boundary_samples")};
  ProfileTileLayout result;
  reader.object(value, keys, [&](std::size_t key, json::Value& field) {
    switch (key) {
      case 0:
        result.physical_tile = json::u32(reader, field, "physical tile number");
        break;
      case 1:
        result.file_offset = json::u64(reader, field, "file offset");
        break;
      case 2:
        result.steps = reader.vector<quarn_package::ProfileStep>(
            field, [&](json::Value& item) { return json::profile_step(reader, item); });
        break;
      default:
        result.boundary_samples = reader.boolean(field);
    }
  });
  return result;
}

Result<ProfileLayout> parse(const json::Document& document) {
  return json::parse_model<ProfileLayout>(
      document, FORMAT, KEYS,
      [](json::Reader& reader, std::size_t key, json::Value& value, ProfileLayout& layout) {
        if (key == 0) {
          layout.output_offset = json::u64(reader, value, "file offset");
        } else {
          layout.tiles = reader.vector<ProfileTileLayout>(
              value, [&](json::Value& item) { return tile_layout(reader, item); });
        }
      });
}

void write_members(json::Writer& writer, const ProfileLayout& layout) {
  writer.key("output_offset").number(layout.output_offset);
  writer.key("tiles");
  writer.begin_array(json::Style::Block);
  for (const auto& tile : layout.tiles) {
    writer.begin_object(json::Style::Block);
    writer.key("physical_tile").number(tile.physical_tile);
    writer.key("file_offset").number(tile.file_offset);
    writer.key("steps");
    writer.begin_array(json::Style::Block);
    for (const auto& step : tile.steps) json::write_profile_step(writer, step);
    writer.end_array();
    writer.key("boundary_samples").boolean(tile.boundary_samples);
    writer.end_object();
  }
  writer.end_array();
}

}  // namespace

Result<quarn_runtime::ProfileLayout> read_profile_layout(const std::filesystem::path& file) {
  return json::read_file(file, parse);
}

Result<quarn_runtime::ProfileLayout> parse_profile_layout(std::string_view text,
                                                          std::string_view file_name) {
  return parse(json::borrow(text, file_name));
}

Result<void> write_profile_layout(const std::filesystem::path& file,
                                  const quarn_runtime::ProfileLayout& model) {
  return json::write_file(file, [&](std::ostream& out) { write_profile_layout(out, model); });
}

void write_profile_layout(std::ostream& out, const quarn_runtime::ProfileLayout& model) {
  json::write_model(out, FORMAT, [&](json::Writer& writer) { write_members(writer, model); });
}

}  // namespace quarn_io
