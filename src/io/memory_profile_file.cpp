/*
 * Reads and writes memory profiles as JSON tagged with the FORMAT name. The three field tables
 * describe, level by level, how a profile, each of its tiles and each tile's regions map onto JSON
 * keys. parse_model and write_model walk the same tables both ways, so a new model member needs an
 * entry here to be read and written at all. read_memory_profile loads a file, parse_memory_profile
 * parses text already in memory under a file name used in errors, and the file writer wraps the
 * stream writer.
 */
#include "quarn/io/memory_profile_file.hpp"

#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;
using quarn_package::memory_profile::TileMemory;

constexpr std::string_view FORMAT = "quarn.memory-profile";

// live_until is read and written through json::live_until and json::write_live_until, not through
// a plain number field.
constexpr json::Field<MemoryRegion> REGION_FIELDS[] = {
    json::address<&MemoryRegion::address>("address"),
    json::number<&MemoryRegion::size>("size", "size"),
    json::string<&MemoryRegion::category>("category"),
    json::composed_string<&MemoryRegion::name>("name"),
    json::number<&MemoryRegion::tensor>("tensor", "tensor id"),
    json::number<&MemoryRegion::live_from>("live_from", "phase number"),
    json::via<&MemoryRegion::live_until, json::live_until, json::write_live_until>("live_until"),
};

constexpr json::Field<TileMemory> TILE_FIELDS[] = {
    json::tile<&TileMemory::logical_tile>("logical_tile"),
    json::number<&TileMemory::physical_tile>("physical_tile", "physical tile number"),
    json::objects<&TileMemory::regions, REGION_FIELDS>("regions", json::Style::Inline),
};

constexpr json::Field<MemoryProfile> FIELDS[] = {
    json::address<&MemoryProfile::memory_base>("memory_base"),
    json::number<&MemoryProfile::memory_size>("memory_size", "size"),
    json::objects<&MemoryProfile::tiles, TILE_FIELDS>("tiles", json::Style::Block),
};

// Shared by the file reader and the in-memory parser so that both check the same format tag and
// fields.
Result<MemoryProfile> parse(const json::Document& document) {
  return json::parse_model<MemoryProfile>(document, FORMAT, FIELDS);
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
  json::write_model(out, FORMAT, FIELDS, model);
}

}  // namespace quarn_io
