/*
 * Reads and writes profile layouts as JSON in two shapes. ColumnarProfileLayout tiles hold step
 * tables through shared pointers, while ProfileLayout tiles hold plain step records. Only the
 * columnar shape is parsed: the record readers parse it and then convert each tile through
 * records. Both shapes are written through one FIELDS table over LayoutOut, whose json::TilesOut
 * carries either columnar tiles or records plus tile_columns to convert them. Step lists go
 * through json::ProfileStepReader and json::ProfileStepWriter.
 */
#include "quarn/io/profile_layout_file.hpp"

#include <memory>
#include <stdexcept>
#include <utility>

#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

using quarn_runtime::ColumnarProfileLayout;
using quarn_runtime::ColumnarTileLayout;
using quarn_runtime::ProfileLayout;
using quarn_runtime::ProfileTileLayout;

constexpr std::string_view FORMAT = "quarn.profile-layout";

// On reading, "steps" is filled into the table the tile's steps pointer refers to. On writing,
// that table's list is emitted in the field's block style.
constexpr json::Field<ColumnarTileLayout> TILE_FIELDS[] = {
    json::number<&ColumnarTileLayout::physical_tile>("physical_tile", "physical tile number"),
    json::number<&ColumnarTileLayout::file_offset>("file_offset", "file offset"),
    {.name = "steps",
     .style = json::Style::Block,
     .read = [](json::Reader& reader, json::Value& value, ColumnarTileLayout& tile,
                const auto&) { json::ProfileStepReader().read_list(reader, value, *tile.steps); },
     .write =
         [](json::Writer& writer, const ColumnarTileLayout& tile, const auto& field) {
           // A missing table is a program error rather than bad input, so it throws instead of
           // returning a Result.
           if (tile.steps == nullptr) {
             throw std::logic_error("a profile tile layout holds no step table");
           }
           json::ProfileStepWriter().write_list(writer, *tile.steps, field.style);
         }},
    json::boolean<&ColumnarTileLayout::boundary_samples>("boundary_samples"),
};

// Builds a fresh table from the record's steps so a record can be written through TILE_FIELDS,
// allocating one table for each converted tile.
ColumnarTileLayout tile_columns(const ProfileTileLayout& tile) {
  return {.physical_tile = tile.physical_tile,
          .file_offset = tile.file_offset,
          .steps = std::make_shared<quarn_runtime::ProfileTable>(tile.steps),
          .boundary_samples = tile.boundary_samples};
}

// What a layout is written from.
struct LayoutOut {
  // Written as "output_offset"; on the read side, FIELDS fills ColumnarProfileLayout directly
  // instead.
  std::uint64_t output_offset;
  // Holds either `columns`, or `records` with `to_columns`; each write overload below fills one
  // side and leaves the other empty.
  json::TilesOut<ColumnarTileLayout, ProfileTileLayout> tiles;
};

using Offset = json::codec::Number<std::uint64_t>;

// Reads into ColumnarProfileLayout but writes from LayoutOut, so each field has its own read and
// write lambdas instead of member-pointer helpers.
constexpr json::Field<ColumnarProfileLayout, LayoutOut> FIELDS[] = {
    {.name = "output_offset",
     .noun = "file offset",
     .read =
         [](json::Reader& reader, json::Value& value, ColumnarProfileLayout& layout,
            const auto& field) { layout.output_offset = Offset::read(reader, value, field.noun); },
     .write = [](json::Writer& writer, const LayoutOut& layout,
                 const auto& field) { Offset::write(writer, layout.output_offset, field.style); }},
    {.name = "tiles",
     .style = json::Style::Block,
     .read =
         [](json::Reader& reader, json::Value& value, ColumnarProfileLayout& layout,
            const auto& field) {
           // Each tile object is parsed with TILE_FIELDS through the Objects codec.
           layout.tiles = json::codec::Objects<ColumnarTileLayout, TILE_FIELDS>::read(reader, value,
                                                                                      field.noun);
         },
     .write = [](json::Writer& writer, const LayoutOut& layout,
                 const auto& field) { layout.tiles.write(writer, TILE_FIELDS, field.style); }},
};

Result<ColumnarProfileLayout> parse(const json::Document& document) {
  return json::parse_model<ColumnarProfileLayout>(document, FORMAT, FIELDS);
}

// The records of `layout`, each table given back once its tile is converted.
Result<ProfileLayout> records(Result<ColumnarProfileLayout> layout) {
  // A parse failure passes through unchanged, with its error moved out.
  if (!layout) return std::unexpected(std::move(layout.error()));
  ProfileLayout records{.output_offset = layout->output_offset, .tiles = {}};
  records.tiles.reserve(layout->tiles.size());
  for (auto& tile : layout->tiles) {
    records.tiles.push_back({.physical_tile = tile.physical_tile,
                             .file_offset = tile.file_offset,
                             .steps = tile.steps->steps(),
                             .boundary_samples = tile.boundary_samples});
    // Drops the tile's hold on its table right after conversion, so a table with no other owner is
    // released during the loop rather than at the end.
    tile.steps.reset();
  }
  return records;
}

void write(std::ostream& out, const LayoutOut& layout) {
  json::write_model(out, FORMAT, FIELDS, layout);
}

}  // namespace

Result<ProfileLayout> read_profile_layout(const std::filesystem::path& file) {
  // Parses the columnar shape, then converts it to records.
  return records(read_columnar_profile_layout(file));
}

Result<ProfileLayout> parse_profile_layout(std::string_view text, std::string_view file_name) {
  return records(parse_columnar_profile_layout(text, file_name));
}

Result<void> write_profile_layout(const std::filesystem::path& file, const ProfileLayout& model) {
  return json::write_file(file, [&](std::ostream& out) { write_profile_layout(out, model); });
}

void write_profile_layout(std::ostream& out, const ProfileLayout& model) {
  // Record path: no columns are given, and tile_columns converts each record while it is written.
  write(out, {.output_offset = model.output_offset,
              .tiles = {.columns = {}, .records = model.tiles, .to_columns = tile_columns}});
}

Result<ColumnarProfileLayout> read_columnar_profile_layout(const std::filesystem::path& file) {
  return json::read_file(file, parse);
}

Result<ColumnarProfileLayout> parse_columnar_profile_layout(std::string_view text,
                                                            std::string_view file_name) {
  return parse(json::borrow(text, file_name));
}

Result<void> write_profile_layout(const std::filesystem::path& file,
                                  const ColumnarProfileLayout& model) {
  return json::write_file(file, [&](std::ostream& out) { write_profile_layout(out, model); });
}

void write_profile_layout(std::ostream& out, const ColumnarProfileLayout& model) {
  // Columnar path: tiles are written as they are, so no conversion function is needed.
  write(out, {.output_offset = model.output_offset,
              .tiles = {.columns = model.tiles, .records = {}, .to_columns = nullptr}});
}

}  // namespace quarn_io
