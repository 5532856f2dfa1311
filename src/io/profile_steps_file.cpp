/*
 * Reads and writes the profile steps JSON format, which holds a granularity name and a list of
 * tiles. Each tile carries a table of profile steps and a list of boundaries, and each boundary is
 * a pair of flags. Parsing builds the columnar shape, where steps sit in a ProfileTable, and the
 * record readers convert it tile by tile. Writing accepts either shape and turns records into
 * columns with tile_columns. Whole files can also be converted between the two shapes, and both
 * shapes print as text, the columnar one by way of its records.
 */
#include "quarn/io/profile_steps_file.hpp"

#include <array>
#include <ostream>
#include <utility>

#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

using quarn_runtime::ProfileBoundary;
using quarn_runtime::ProfileGranularity;

constexpr std::string_view FORMAT = "quarn.profile-steps";
// The three names that Granularity reads and writes for a ProfileGranularity.
constexpr std::array<std::string_view, 3> GRANULARITIES{"graph", "phase", "step"};

// Reads a boundary from an array of exactly two booleans, after_sync first and after_step second;
// for example, [true, false] gives after_sync true and after_step false. A third item is reported
// as soon as it is reached, and an array with fewer than two items is reported after the loop.
ProfileBoundary boundary(json::Reader& reader, json::Value& value) {
  std::array<bool, 2> flags{};
  std::size_t count = 0;
  reader.array(value, [&](json::Value& flag) {
    if (count == 2) reader.fail("a boundary is an [after_sync, after_step] pair");
    flags[count++] = reader.boolean(flag);
  });
  // Catches zero or one flags, which the loop lets pass.
  if (count != 2) reader.fail("a boundary is an [after_sync, after_step] pair");
  return {.after_sync = flags[0], .after_step = flags[1]};
}

// Writes the same two-flag array that boundary() reads, in the same order, so a written boundary
// reads back equal.
void write_boundary(json::Writer& writer, const ProfileBoundary& boundary) {
  writer.begin_array();
  writer.boolean(boundary.after_sync);
  writer.boolean(boundary.after_step);
  writer.end_array();
}

using Boundaries =
    json::codec::List<json::codec::Functions<ProfileBoundary, boundary, write_boundary>>;
using Granularity = json::codec::Enumeration<ProfileGranularity, GRANULARITIES>;

// The tile's profile is written flat, its steps and boundaries beside the tile.
constexpr json::Field<ColumnarTileProfileSteps> TILE_FIELDS[] = {
    json::tile<&ColumnarTileProfileSteps::tile>("tile"),
    {.name = "steps",
     .style = json::Style::Block,
     .read =
         [](json::Reader& reader, json::Value& value, ColumnarTileProfileSteps& tile, const auto&) {
           // A fresh step reader fills the tile's table from the step list, so each tile is read
           // with its own reader.
           json::ProfileStepReader().read_list(reader, value, tile.profile.steps);
         },
     .write =
         [](json::Writer& writer, const ColumnarTileProfileSteps& tile, const auto& field) {
           // Likewise, each tile gets a fresh writer, which writes the table as a list in the
           // field's Block style.
           json::ProfileStepWriter().write_list(writer, tile.profile.steps, field.style);
         }},
    {.name = "boundaries",
     .read =
         [](json::Reader& reader, json::Value& value, ColumnarTileProfileSteps& tile,
            const auto& field) {
           // The whole boundary list is replaced, with each item read by boundary().
           tile.profile.boundaries = Boundaries::read(reader, value, field.noun);
         },
     .write =
         [](json::Writer& writer, const ColumnarTileProfileSteps& tile, const auto& field) {
           // Each boundary is written by write_boundary.
           Boundaries::write(writer, tile.profile.boundaries, field.style);
         }},
};

// Builds a columnar tile from a record tile: the step records go into a new ProfileTable and the
// boundaries are copied, leaving the record tile as it was.
ColumnarTileProfileSteps tile_columns(const TileProfileSteps& tile) {
  return {.tile = tile.tile,
          .profile = {.steps = quarn_runtime::ProfileTable(tile.profile.steps),
                      .boundaries = tile.profile.boundaries}};
}

// What a file is written from.
struct FileOut {
  ProfileGranularity granularity;
  // Holds either columns or records plus a converter, as the write_profile_steps overload fills
  // it.
  json::TilesOut<ColumnarTileProfileSteps, TileProfileSteps> tiles;
};

// Top-level fields: the granularity name and the tiles, each through TILE_FIELDS. Reading fills a
// ColumnarProfileStepsFile, and writing reads a FileOut.
constexpr json::Field<ColumnarProfileStepsFile, FileOut> FIELDS[] = {
    {.name = "granularity",
     .read =
         [](json::Reader& reader, json::Value& value, ColumnarProfileStepsFile& file,
            const auto& field) { file.granularity = Granularity::read(reader, value, field.noun); },
     .write = [](json::Writer& writer, const FileOut& file,
                 const auto& field) { Granularity::write(writer, file.granularity, field.style); }},
    {.name = "tiles",
     .style = json::Style::Block,
     .read =
         [](json::Reader& reader, json::Value& value, ColumnarProfileStepsFile& file,
            const auto& field) {
           // All tiles are parsed as columnar objects and replace file.tiles as a whole.
           file.tiles = json::codec::Objects<ColumnarTileProfileSteps, TILE_FIELDS>::read(
               reader, value, field.noun);
         },
     .write = [](json::Writer& writer, const FileOut& file,
                 const auto& field) { file.tiles.write(writer, TILE_FIELDS, field.style); }},
};

// Checks the document against FORMAT and fills a columnar file from FIELDS; every read path in
// this file reaches it.
Result<ColumnarProfileStepsFile> parse(const json::Document& document) {
  return json::parse_model<ColumnarProfileStepsFile>(document, FORMAT, FIELDS);
}

// The records of `file`, each table given back once its tile is converted.
Result<ProfileStepsFile> records(Result<ColumnarProfileStepsFile> file) {
  // A failed parse keeps its error and builds no records.
  if (!file) return std::unexpected(std::move(file.error()));
  ProfileStepsFile records{.granularity = file->granularity, .tiles = {}};
  records.tiles.reserve(file->tiles.size());
  for (auto& tile : file->tiles) {
    // The table's records are taken out with steps() and the boundaries are moved, since the
    // columnar file is discarded afterwards.
    records.tiles.push_back({.tile = tile.tile,
                             .profile = {.steps = tile.profile.steps.steps(),
                                         .boundaries = std::move(tile.profile.boundaries)}});
    // Resetting the profile frees the tile's table and boundaries before the next tile, so both
    // shapes of the whole file are not held at once.
    tile.profile = {};
  }
  return records;
}

void write(std::ostream& out, const FileOut& file) {
  json::write_model(out, FORMAT, FIELDS, file);
}

}  // namespace

// Prints the granularity, then each tile's number and profile, with tiles separated by commas; a
// file with no tiles ends in "tiles: [] }".
std::ostream& operator<<(std::ostream& out, const ProfileStepsFile& file) {
  out << "ProfileStepsFile { granularity: " << file.granularity << ", tiles: [";
  for (std::size_t i = 0; i < file.tiles.size(); ++i) {
    out << (i == 0 ? "" : ", ") << "{ tile: " << file.tiles[i].tile
        << ", profile: " << file.tiles[i].profile << " }";
  }
  return out << "] }";
}

// Copies each tile into records and leaves this file as it was, unlike the readers' conversion,
// which empties the columns as it goes.
ProfileStepsFile ColumnarProfileStepsFile::records() const {
  ProfileStepsFile file{.granularity = granularity, .tiles = {}};
  file.tiles.reserve(tiles.size());
  for (const auto& tile : tiles) file.tiles.push_back({tile.tile, tile.profile.records()});
  return file;
}

// Inverse of records(): one tile_columns call per tile, in order.
ColumnarProfileStepsFile ColumnarProfileStepsFile::from_records(const ProfileStepsFile& file) {
  ColumnarProfileStepsFile columns{.granularity = file.granularity, .tiles = {}};
  columns.tiles.reserve(file.tiles.size());
  for (const auto& tile : file.tiles) columns.tiles.push_back(tile_columns(tile));
  return columns;
}

std::ostream& operator<<(std::ostream& out, const ColumnarProfileStepsFile& file) {
  // Converts to records first, so both shapes print the same text for the same content.
  return out << file.records();
}

Result<ProfileStepsFile> read_profile_steps(const std::filesystem::path& file) {
  // Reads in columnar form and converts; errors pass through unchanged.
  return records(read_columnar_profile_steps(file));
}

Result<ProfileStepsFile> parse_profile_steps(std::string_view text, std::string_view file_name) {
  return records(parse_columnar_profile_steps(text, file_name));
}

Result<void> write_profile_steps(const std::filesystem::path& file, const ProfileStepsFile& model) {
  return json::write_file(file, [&](std::ostream& out) { write_profile_steps(out, model); });
}

void write_profile_steps(std::ostream& out, const ProfileStepsFile& model) {
  // Records go in with tile_columns as the converter and no columns.
  write(out, {.granularity = model.granularity,
              .tiles = {.columns = {}, .records = model.tiles, .to_columns = tile_columns}});
}

Result<ColumnarProfileStepsFile> read_columnar_profile_steps(const std::filesystem::path& file) {
  // File reading goes through json::read_file with the same parse that text parsing uses.
  return json::read_file(file, parse);
}

Result<ColumnarProfileStepsFile> parse_columnar_profile_steps(std::string_view text,
                                                              std::string_view file_name) {
  return parse(json::borrow(text, file_name));
}

Result<void> write_profile_steps(const std::filesystem::path& file,
                                 const ColumnarProfileStepsFile& model) {
  return json::write_file(file, [&](std::ostream& out) { write_profile_steps(out, model); });
}

void write_profile_steps(std::ostream& out, const ColumnarProfileStepsFile& model) {
  // Columnar tiles are written as they are, with no converter.
  write(out, {.granularity = model.granularity,
              .tiles = {.columns = model.tiles, .records = {}, .to_columns = nullptr}});
}

}  // namespace quarn_io
