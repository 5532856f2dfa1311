/*
 * Reads and writes the profile summary JSON format, which holds the whole of a ProfileSummary,
 * through nested field tables. The top table names the summary's numbers and its lists of regions,
 * kernels, tiles, phases and critical tiles. Each list's items are read and written through their
 * own table. The file reader and the text reader both end in one parse, and writing goes straight
 * from the summary, with no second shape to convert.
 */
#include "quarn/io/profile_summary_file.hpp"

#include "io/json/file.hpp"

namespace quarn_io {

namespace {

using quarn_runtime::CriticalTileSummary;
using quarn_runtime::CycleSpread;
using quarn_runtime::PhaseCriticalTile;
using quarn_runtime::ProfileGroupSummary;
using quarn_runtime::ProfileSummary;
using quarn_runtime::TileCycleSummary;

// Format name checked on parse and written on write.
constexpr std::string_view FORMAT = "quarn.profile-summary";
// Nouns handed to the number fields, shared so that the same kind of number is described the same
// way in every table.
constexpr std::string_view CYCLES = "cycle count";
constexpr std::string_view SAMPLES = "sample count";
constexpr std::string_view PHYSICAL_TILE = "physical tile number";

// Nested inline under a group's tile_cycles.
constexpr json::Field<CycleSpread> SPREAD_FIELDS[] = {
    json::number<&CycleSpread::min>("min", CYCLES),
    json::number<&CycleSpread::median>("median", CYCLES),
    json::number<&CycleSpread::p95>("p95", CYCLES),
    json::number<&CycleSpread::max>("max", CYCLES),
};

// One table serves both regions and kernels, so the two lists share their fields and layout.
constexpr json::Field<ProfileGroupSummary> GROUP_FIELDS[] = {
    json::composed_string<&ProfileGroupSummary::name>("name"),
    json::number<&ProfileGroupSummary::samples>("samples", SAMPLES),
    json::number<&ProfileGroupSummary::cycles>("cycles", CYCLES),
    json::number<&ProfileGroupSummary::longest_tile_cycles>("longest_tile_cycles", CYCLES),
    json::number<&ProfileGroupSummary::tiles>("tiles", "tile count"),
    json::object<&ProfileGroupSummary::tile_cycles, SPREAD_FIELDS>("tile_cycles",
                                                                   json::Style::Inline),
};

// Fields of one entry of the summary's tiles list, keyed by physical tile number.
constexpr json::Field<TileCycleSummary> TILE_FIELDS[] = {
    json::number<&TileCycleSummary::physical_tile>("physical_tile", PHYSICAL_TILE),
    json::number<&TileCycleSummary::samples>("samples", SAMPLES),
    json::number<&TileCycleSummary::compute_cycles>("compute_cycles", CYCLES),
    json::number<&TileCycleSummary::exchange_cycles>("exchange_cycles", CYCLES),
    json::number<&TileCycleSummary::synchronization_cycles>("synchronization_cycles", CYCLES),
    json::number<&TileCycleSummary::idle_cycles>("idle_cycles", CYCLES),
    json::number<&TileCycleSummary::idle_samples>("idle_samples", SAMPLES),
    json::number<&TileCycleSummary::total_cycles>("total_cycles", CYCLES),
};

// Fields of one entry of the phases list, which names the phase's critical tile.
constexpr json::Field<PhaseCriticalTile> PHASE_FIELDS[] = {
    json::number<&PhaseCriticalTile::phase>("phase", "phase number"),
    json::number<&PhaseCriticalTile::tiles>("tiles", "tile count"),
    json::number<&PhaseCriticalTile::critical_tile>("critical_tile", PHYSICAL_TILE),
    json::number<&PhaseCriticalTile::work_cycles>("work_cycles", CYCLES),
    json::number<&PhaseCriticalTile::median_work_cycles>("median_work_cycles", CYCLES),
};

// Fields of one entry of critical_tiles: a tile, its phase count and its waiting cycles.
constexpr json::Field<CriticalTileSummary> CRITICAL_FIELDS[] = {
    json::number<&CriticalTileSummary::physical_tile>("physical_tile", PHYSICAL_TILE),
    json::number<&CriticalTileSummary::phases>("phases", "phase count"),
    json::number<&CriticalTileSummary::waiting_cycles>("waiting_cycles", CYCLES),
};

// Top-level fields: the scalars first, then the five lists, each given the Inline style.
constexpr json::Field<ProfileSummary> FIELDS[] = {
    json::number<&ProfileSummary::clock_hz>("clock_hz", "clock frequency"),
    json::number<&ProfileSummary::samples>("samples", SAMPLES),
    json::number<&ProfileSummary::total_cycles>("total_cycles", CYCLES),
    json::number<&ProfileSummary::longest_tile>("longest_tile", PHYSICAL_TILE),
    json::number<&ProfileSummary::longest_tile_cycles>("longest_tile_cycles", CYCLES),
    json::number<&ProfileSummary::median_tile_cycles>("median_tile_cycles", CYCLES),
    json::objects<&ProfileSummary::regions, GROUP_FIELDS>("regions", json::Style::Inline),
    json::objects<&ProfileSummary::kernels, GROUP_FIELDS>("kernels", json::Style::Inline),
    json::objects<&ProfileSummary::tiles, TILE_FIELDS>("tiles", json::Style::Inline),
    json::objects<&ProfileSummary::phases, PHASE_FIELDS>("phases", json::Style::Inline),
    json::objects<&ProfileSummary::critical_tiles, CRITICAL_FIELDS>("critical_tiles",
                                                                    json::Style::Inline),
};

// Checks the document against FORMAT and fills a ProfileSummary from FIELDS.
Result<ProfileSummary> parse(const json::Document& document) {
  return json::parse_model<ProfileSummary>(document, FORMAT, FIELDS);
}

}  // namespace

Result<quarn_runtime::ProfileSummary> read_profile_summary(const std::filesystem::path& file) {
  // read_file hands the file to the same parse that text input uses.
  return json::read_file(file, parse);
}

Result<quarn_runtime::ProfileSummary> parse_profile_summary(std::string_view text,
                                                            std::string_view file_name) {
  // Text input with a file name, parsed as a document of its own.
  return parse(json::borrow(text, file_name));
}

Result<void> write_profile_summary(const std::filesystem::path& file,
                                   const quarn_runtime::ProfileSummary& model) {
  // write_file supplies the stream for the overload below.
  return json::write_file(file, [&](std::ostream& out) { write_profile_summary(out, model); });
}

void write_profile_summary(std::ostream& out, const quarn_runtime::ProfileSummary& model) {
  // Writes FORMAT and every field of FIELDS from the summary.
  json::write_model(out, FORMAT, FIELDS, model);
}

}  // namespace quarn_io
