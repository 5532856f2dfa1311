#include "quarn/io/profile_steps_file.hpp"

#include <array>
#include <ostream>

#include "common/debug_list.hpp"
#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

using quarn_runtime::ProfileBoundary;

constexpr std::string_view FORMAT = "quarn.profile-steps";
constexpr json::Keys KEYS{std::string_view("granularity"), std::string_view("tiles")};
constexpr std::array<std::string_view, 3> GRANULARITIES{"graph", "phase", "step"};

ProfileBoundary boundary(json::Reader& reader, json::Value& value) {
  std::array<bool, 2> flags{};
  std::size_t count = 0;
  reader.array(value, [&](json::Value& flag) {
    if (count == 2) reader.fail("a boundary is an [after_sync, after_step] pair");
    flags[count++] = reader.boolean(flag);
  });
  if (count != 2) reader.fail("a boundary is an [after_sync, after_step] pair");
  return {.after_sync = flags[0], .after_step = flags[1]};
}

TileProfileSteps tile_steps(json::Reader& reader, json::Value& value) {
  static constexpr json::Keys keys{std::string_view("tile"), std::string_view("steps"),
                                   std::string_view("boundaries")};
  TileProfileSteps result;
  reader.object(value, keys, [&](std::size_t key, json::Value& field) {
    if (key == 0) result.tile = json::tile(reader, field);
    if (key == 1) {
      result.profile.steps = reader.vector<quarn_package::ProfileStep>(
          field, [&](json::Value& item) { return json::profile_step(reader, item); });
    }
    if (key == 2) {
      result.profile.boundaries = reader.vector<ProfileBoundary>(
          field, [&](json::Value& item) { return boundary(reader, item); });
    }
  });
  return result;
}

Result<ProfileStepsFile> parse(const json::Document& document) {
  return json::parse_model<ProfileStepsFile>(
      document, FORMAT, KEYS,
      [](json::Reader& reader, std::size_t key, json::Value& value, ProfileStepsFile& file) {
        if (key == 0) {
          file.granularity = static_cast<quarn_runtime::ProfileGranularity>(
              json::enumeration(reader, value, GRANULARITIES));
        } else {
          file.tiles = reader.vector<TileProfileSteps>(
              value, [&](json::Value& item) { return tile_steps(reader, item); });
        }
      });
}

void write_members(json::Writer& writer, const ProfileStepsFile& file) {
  writer.key("granularity").string(GRANULARITIES.at(static_cast<std::size_t>(file.granularity)));
  writer.key("tiles");
  writer.begin_array(json::Style::Block);
  for (const auto& tile : file.tiles) {
    writer.begin_object(json::Style::Block);
    writer.key("tile").number(tile.tile);
    writer.key("steps");
    writer.begin_array(json::Style::Block);
    for (const auto& step : tile.profile.steps) json::write_profile_step(writer, step);
    writer.end_array();
    writer.key("boundaries");
    writer.begin_array();
    for (const auto& boundary : tile.profile.boundaries) {
      writer.begin_array();
      writer.boolean(boundary.after_sync);
      writer.boolean(boundary.after_step);
      writer.end_array();
    }
    writer.end_array();
    writer.end_object();
  }
  writer.end_array();
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ProfileStepsFile& file) {
  out << "ProfileStepsFile { granularity: " << file.granularity << ", tiles: [";
  for (std::size_t i = 0; i < file.tiles.size(); ++i) {
    out << (i == 0 ? "" : ", ") << "{ tile: " << file.tiles[i].tile
        << ", profile: " << file.tiles[i].profile << " }";
  }
  return out << "] }";
}

Result<ProfileStepsFile> read_profile_steps(const std::filesystem::path& file) {
  return json::read_file(file, parse);
}

Result<ProfileStepsFile> parse_profile_steps(std::string_view text, std::string_view file_name) {
  return parse(json::borrow(text, file_name));
}

Result<void> write_profile_steps(const std::filesystem::path& file, const ProfileStepsFile& model) {
  return json::write_file(file, [&](std::ostream& out) { write_profile_steps(out, model); });
}

void write_profile_steps(std::ostream& out, const ProfileStepsFile& model) {
  json::write_model(out, FORMAT, [&](json::Writer& writer) { write_members(writer, model); });
}

}  // namespace quarn_io
