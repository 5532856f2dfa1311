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

void write_boundary(json::Writer& writer, const ProfileBoundary& boundary) {
  writer.begin_array();
  writer.boolean(boundary.after_sync);
  writer.boolean(boundary.after_step);
  writer.end_array();
}

using Steps =
    json::codec::List<json::codec::Functions<quarn_package::ProfileStep, json::profile_step,
                                             json::write_profile_step>>;
using Boundaries =
    json::codec::List<json::codec::Functions<ProfileBoundary, boundary, write_boundary>>;

// The tile's profile is written flat, its steps and boundaries beside the tile.
constexpr json::Field<TileProfileSteps> TILE_FIELDS[] = {
    json::tile<&TileProfileSteps::tile>("tile"),
    {.name = "steps",
     .style = json::Style::Block,
     .read = [](json::Reader& reader, json::Value& value, TileProfileSteps& tile,
                const auto& field) { tile.profile.steps = Steps::read(reader, value, field.noun); },
     .write = [](json::Writer& writer, const TileProfileSteps& tile,
                 const auto& field) { Steps::write(writer, tile.profile.steps, field.style); }},
    {.name = "boundaries",
     .read =
         [](json::Reader& reader, json::Value& value, TileProfileSteps& tile, const auto& field) {
           tile.profile.boundaries = Boundaries::read(reader, value, field.noun);
         },
     .write =
         [](json::Writer& writer, const TileProfileSteps& tile, const auto& field) {
           Boundaries::write(writer, tile.profile.boundaries, field.style);
         }},
};

constexpr json::Field<ProfileStepsFile> FIELDS[] = {
    json::enumeration<&ProfileStepsFile::granularity, GRANULARITIES>("granularity"),
    json::objects<&ProfileStepsFile::tiles, TILE_FIELDS>("tiles", json::Style::Block),
};

Result<ProfileStepsFile> parse(const json::Document& document) {
  return json::parse_model<ProfileStepsFile>(document, FORMAT, FIELDS);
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
  json::write_model(out, FORMAT, FIELDS, model);
}

}  // namespace quarn_io
