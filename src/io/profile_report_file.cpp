/*
 * Reads and writes the profile report JSON format, which holds a clock frequency and a list of
 * tiles, each tile holding timed samples. The report comes in two shapes: a columnar one, where
 * each tile keeps one shared step table plus parallel columns of row indices and cycle counts, and
 * a record one made of plain samples. Parsing always builds the columnar shape through the field
 * tables below, and the record readers then convert it tile by tile. Writing takes either shape:
 * records go to TilesOut with detail::tile_columns as converter, while columnar tiles go with no
 * converter.
 */
#include "quarn/io/profile_report_file.hpp"

#include <memory>
#include <utility>

#include "io/json/file.hpp"
#include "io/json/records.hpp"
#include "io/profile_columns.hpp"

namespace quarn_io {

namespace {

using quarn_package::ProfileReport;
using quarn_package::TileProfile;
using quarn_runtime::ColumnarProfileReport;
using quarn_runtime::ColumnarTileProfile;

// Format name given to parse_model and write_model on every read and write of this file kind.
constexpr std::string_view FORMAT = "quarn.profile-report";

// A sample as read: its step goes straight into the tile's table.
struct SampleText {
  quarn_runtime::ProfileTable* table;
  json::ProfileStepReader* steps;
  // Overwritten by each sample record read; read_samples copies both counts into the tile's
  // columns right after the record.
  std::uint32_t start_cycle{};
  std::uint32_t end_cycle{};
};

// What a sample is written from: its row, in place.
struct SampleOut {
  quarn_runtime::ProfileRowView step;
  std::uint32_t start_cycle;
  std::uint32_t end_cycle;
  json::ProfileStepWriter* steps;
};

using SampleField = json::Field<SampleText, SampleOut>;

// Builds a field that reads a 32-bit count into one SampleText member and writes it from the
// matching SampleOut member, so one name covers both directions; for start_cycle the pair is
// &SampleText::start_cycle and &SampleOut::start_cycle.
template <std::uint32_t SampleText::*Cycle, std::uint32_t SampleOut::*Written>
constexpr SampleField cycle(std::string_view name) {
  return {
      .name = name,
      .noun = "cycle count",
      .read =
          [](json::Reader& reader, json::Value& value, SampleText& sample,
             const SampleField& field) { sample.*Cycle = json::u32(reader, value, field.noun); },
      .write = [](json::Writer& writer, const SampleOut& sample,
                  const SampleField&) { writer.number(sample.*Written); }};
}

// The step field reads through sample.steps into *sample.table and writes the row view in
// SampleOut through the step writer, so a tile's samples share one reader or one writer.
constexpr SampleField SAMPLE_FIELDS[] = {
    {.name = "step",
     .read = [](json::Reader& reader, json::Value& value, SampleText& sample,
                const SampleField&) { sample.steps->read(reader, value, *sample.table); },
     .write = [](json::Writer& writer, const SampleOut& sample,
                 const SampleField&) { sample.steps->write(writer, sample.step); }},
    cycle<&SampleText::start_cycle, &SampleOut::start_cycle>("start_cycle"),
    cycle<&SampleText::end_cycle, &SampleOut::end_cycle>("end_cycle"),
};

// One table per tile, a row per sample in order.
void read_samples(json::Reader& reader, json::Value& value, ColumnarTileProfile& tile) {
  // Each tile gets its own table, and the step reader and sample holder live only while this
  // tile's samples are read.
  auto table = std::make_shared<quarn_runtime::ProfileTable>();
  json::ProfileStepReader steps;
  SampleText sample{.table = table.get(), .steps = &steps};
  // Each array item is one sample record. Its row index is taken as the table's last, so the row
  // must be the step the reader just stored, and the three columns grow together and stay the same
  // length. Example: after the third sample, a table of size 3 gives row 2.
  reader.array(value, [&](json::Value& item) {
    reader.record(item, SAMPLE_FIELDS, sample);
    tile.rows.push_back(static_cast<std::uint32_t>(table->size() - 1));
    tile.start_cycles.push_back(sample.start_cycle);
    tile.end_cycles.push_back(sample.end_cycle);
  });
  // Reading grew these by push_back; trimming drops spare capacity before the table is handed to
  // the tile.
  table->shrink_to_fit();
  tile.rows.shrink_to_fit();
  tile.start_cycles.shrink_to_fit();
  tile.end_cycles.shrink_to_fit();
  // The tile takes the shared table last, once every row index points into it.
  tile.steps = std::move(table);
}

void write_samples(json::Writer& writer, const ColumnarTileProfile& tile, json::Style style) {
  // The tile's columns are checked before rows, start_cycles and end_cycles are indexed with the
  // same i and rows[i] is looked up in the table.
  detail::check_columns(tile);
  json::ProfileStepWriter steps;
  // The array itself is laid out as a block, while each sample object gets the style passed in,
  // which TILE_FIELDS sets to Inline.
  writer.begin_array(json::Style::Block);
  for (std::size_t i = 0; i < tile.size(); ++i) {
    // SampleOut views row rows[i] of the shared table in place, and one step writer serves all of
    // the tile's samples.
    json::write_object(writer, SAMPLE_FIELDS,
                       SampleOut{.step = (*tile.steps)[tile.rows[i]],
                                 .start_cycle = tile.start_cycles[i],
                                 .end_cycle = tile.end_cycles[i],
                                 .steps = &steps},
                       style);
  }
  writer.end_array();
}

// Fields of one tile: its physical tile number and its samples, which are read into and written
// from the tile's columns.
constexpr json::Field<ColumnarTileProfile> TILE_FIELDS[] = {
    json::number<&ColumnarTileProfile::physical_tile>("physical_tile", "physical tile number"),
    {.name = "samples",
     .style = json::Style::Inline,
     .read = [](json::Reader& reader, json::Value& value, ColumnarTileProfile& tile,
                const auto&) { read_samples(reader, value, tile); },
     .write = [](json::Writer& writer, const ColumnarTileProfile& tile,
                 const auto& field) { write_samples(writer, tile, field.style); }},
};

// What a report is written from.
struct ReportOut {
  std::uint64_t clock_hz;
  // Holds either columns or records with a converter, depending on which write_profile_report
  // overload fills it.
  json::TilesOut<ColumnarTileProfile, TileProfile> tiles;
};

using Clock = json::codec::Number<std::uint64_t>;

// Top-level fields: the clock frequency as an unsigned 64-bit number and the tiles, each through
// TILE_FIELDS. Reading fills a ColumnarProfileReport, and writing reads a ReportOut, so both
// shapes share this one table.
constexpr json::Field<ColumnarProfileReport, ReportOut> FIELDS[] = {
    {.name = "clock_hz",
     .noun = "clock frequency",
     .read = [](json::Reader& reader, json::Value& value, ColumnarProfileReport& report,
                const auto& field) { report.clock_hz = Clock::read(reader, value, field.noun); },
     .write = [](json::Writer& writer, const ReportOut& report,
                 const auto& field) { Clock::write(writer, report.clock_hz, field.style); }},
    {.name = "tiles",
     .style = json::Style::Block,
     .read =
         [](json::Reader& reader, json::Value& value, ColumnarProfileReport& report,
            const auto& field) {
           // All tiles are parsed as columnar objects and replace report.tiles as a whole.
           report.tiles = json::codec::Objects<ColumnarTileProfile, TILE_FIELDS>::read(
               reader, value, field.noun);
         },
     .write = [](json::Writer& writer, const ReportOut& report,
                 const auto& field) { report.tiles.write(writer, TILE_FIELDS, field.style); }},
};

// Checks the document against FORMAT and fills a columnar report from FIELDS; both columnar
// readers end here.
Result<ColumnarProfileReport> parse(const json::Document& document) {
  return json::parse_model<ColumnarProfileReport>(document, FORMAT, FIELDS);
}

// The records of `report`, each table given back once its tile is converted.
Result<ProfileReport> records(Result<ColumnarProfileReport> report) {
  // A failed parse passes its error through unchanged, with no records built.
  if (!report) return std::unexpected(std::move(report.error()));
  ProfileReport records{.clock_hz = report->clock_hz, .tiles = {}};
  records.tiles.reserve(report->tiles.size());
  // Tiles are taken by reference so each one can be emptied once it has been converted.
  for (auto& tile : report->tiles) {
    // The record tile keeps the physical tile number and gets one sample per row, built by
    // tile.sample(i) in row order.
    auto& samples = records.tiles.emplace_back(TileProfile{tile.physical_tile, {}}).samples;
    samples.reserve(tile.size());
    for (std::size_t i = 0; i < tile.size(); ++i) samples.push_back(tile.sample(i));
    // Resetting the columnar tile frees its columns and drops its reference to the shared table,
    // so the two shapes of every tile are not all held until the end.
    tile = {};
  }
  return records;
}

// Shared by both stream overloads of write_profile_report.
void write(std::ostream& out, const ReportOut& report) {
  json::write_model(out, FORMAT, FIELDS, report);
}

}  // namespace

Result<ProfileReport> read_profile_report(const std::filesystem::path& file) {
  // Reads the file in columnar form and converts it; any read or parse error comes back as it is.
  return records(read_columnar_profile_report(file));
}

Result<ProfileReport> parse_profile_report(std::string_view text, std::string_view file_name) {
  return records(parse_columnar_profile_report(text, file_name));
}

Result<void> write_profile_report(const std::filesystem::path& file, const ProfileReport& model) {
  // write_file supplies the stream, and the records are written through the stream overload below.
  return json::write_file(file, [&](std::ostream& out) { write_profile_report(out, model); });
}

void write_profile_report(std::ostream& out, const ProfileReport& model) {
  // Records go in with detail::tile_columns as the converter from a record tile to its columnar
  // form, and the columns are left empty.
  write(out,
        {.clock_hz = model.clock_hz,
         .tiles = {.columns = {}, .records = model.tiles, .to_columns = detail::tile_columns}});
}

Result<ColumnarProfileReport> read_columnar_profile_report(const std::filesystem::path& file) {
  return json::read_file(file, parse);
}

Result<ColumnarProfileReport> parse_columnar_profile_report(std::string_view text,
                                                            std::string_view file_name) {
  // Same path as a file read without the file: the text, under file_name, goes straight to parse.
  return parse(json::borrow(text, file_name));
}

Result<void> write_profile_report(const std::filesystem::path& file,
                                  const ColumnarProfileReport& model) {
  return json::write_file(file, [&](std::ostream& out) { write_profile_report(out, model); });
}

void write_profile_report(std::ostream& out, const ColumnarProfileReport& model) {
  // Columnar tiles are written as they are, with no records and no converter.
  write(out, {.clock_hz = model.clock_hz,
              .tiles = {.columns = model.tiles, .records = {}, .to_columns = nullptr}});
}

}  // namespace quarn_io
