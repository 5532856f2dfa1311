/*
 * Writes a profile diff as a block-style JSON object tagged with its format and version 2. Total
 * and longest-tile cycles each become a before, after, change and percent object through
 * CHANGE_FIELDS. Regions and kernels become arrays of named change objects, and critical tiles
 * become per-phase objects with before and after critical-tile fields. The path overload only
 * wraps the stream overload in json::write_file.
 */
#include "quarn/io/profile_diff_file.hpp"

#include "io/json/file.hpp"
#include "quarn/runtime/profile/percent.hpp"

namespace quarn_io {

namespace {

using quarn_runtime::CriticalTileChange;
using quarn_runtime::CycleChange;
using quarn_runtime::NamedCycleChange;
using quarn_runtime::PhaseCriticalTile;
using quarn_runtime::ProfileDiff;

constexpr std::string_view FORMAT = "quarn.profile-diff";
// Noun given to every cycle-count number field.
constexpr std::string_view CYCLES = "cycle count";

// Written only: "change" and "percent" follow from "before" and "after".
constexpr json::Field<CycleChange> CHANGE_FIELDS[] = {
    json::number<&CycleChange::before>("before", CYCLES),
    json::number<&CycleChange::after>("after", CYCLES),
    {.name = "change",
     .write = [](json::Writer& writer, const CycleChange& change,
                 const json::Field<CycleChange>&) { writer.signed_number(change.change()); }},
    {.name = "percent",
     .write =
         [](json::Writer& writer, const CycleChange& change, const json::Field<CycleChange>&) {
           // A percent relative to zero cycles has no value, so null is written for it.
           if (change.before != 0) {
             // Rounded on the exact value, as the tables round it; JSON numbers take no '+'.
             const std::string percent =
                 quarn_runtime::rounded_change_percent(change.before, change.after, 2);
             // If the rounded text is "+12.50", then 12.50 is written, while a leading '-' is kept
             // as it stands.
             writer.decimal(std::string_view(percent).substr(percent.starts_with('+') ? 1 : 0));
           } else {
             writer.null();
           }
         }},
};

// A phase's critical tile before or after; the phase is the change's.
constexpr json::Field<PhaseCriticalTile> CRITICAL_FIELDS[] = {
    json::number<&PhaseCriticalTile::critical_tile>("critical_tile", "physical tile number"),
    json::number<&PhaseCriticalTile::work_cycles>("work_cycles", CYCLES),
    json::number<&PhaseCriticalTile::median_work_cycles>("median_work_cycles", CYCLES),
};

// Writes the key, then a block array with one object per change: its name first, followed by the
// fields of its cycles.
void write_changes(json::Writer& writer, std::string_view key,
                   const std::vector<NamedCycleChange>& changes) {
  writer.key(key).begin_array(json::Style::Block);
  for (const auto& change : changes) {
    writer.begin_object();
    writer.key("name").string(change.name);
    json::write_fields(writer, CHANGE_FIELDS, change.cycles);
    writer.end_object();
  }
  writer.end_array();
}

}  // namespace

Result<void> write_profile_diff(const std::filesystem::path& file,
                                const quarn_runtime::ProfileDiff& model) {
  return json::write_file(file, [&](std::ostream& out) { write_profile_diff(out, model); });
}

void write_profile_diff(std::ostream& out, const quarn_runtime::ProfileDiff& model) {
  json::Writer writer(out);
  writer.begin_object(json::Style::Block);
  writer.key("format").string(FORMAT);
  // Every file written here carries version 2.
  writer.key("version").number(2);
  writer.key("total_cycles");
  json::write_object(writer, CHANGE_FIELDS, model.total_cycles);
  writer.key("longest_tile_cycles");
  json::write_object(writer, CHANGE_FIELDS, model.longest_tile_cycles);
  write_changes(writer, "regions", model.regions);
  write_changes(writer, "kernels", model.kernels);
  writer.key("critical_tiles").begin_array(json::Style::Block);
  for (const CriticalTileChange& change : model.critical_tiles) {
    writer.begin_object();
    // The phase comes from `before` alone, and the after side's phase is never written.
    writer.key("phase").number(change.before.phase);
    writer.key("before");
    json::write_object(writer, CRITICAL_FIELDS, change.before);
    writer.key("after");
    json::write_object(writer, CRITICAL_FIELDS, change.after);
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
}

}  // namespace quarn_io
