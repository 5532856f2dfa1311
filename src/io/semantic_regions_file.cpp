/*
 * Reads and writes the semantic-regions JSON document: a list of regions, each a name and a phase
 * range, kept under "regions" and tagged with FORMAT. One pair of field tables drives both
 * directions through json::parse_model and json::write_model, so the file reader, the in-memory
 * parser and both writers share one schema.
 */
#include "quarn/io/semantic_regions_file.hpp"

#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

using quarn_runtime::StaticProfileRegion;
using Regions = std::vector<StaticProfileRegion>;

constexpr std::string_view FORMAT = "quarn.semantic-regions";

constexpr json::Field<StaticProfileRegion> REGION_FIELDS[] = {
    json::string<&StaticProfileRegion::name>("name"),
    json::via<&StaticProfileRegion::phases, json::phase_range, json::write_range>("phases"),
};

constexpr json::Field<Regions> FIELDS[] = {
    json::whole<json::codec::Objects<StaticProfileRegion, REGION_FIELDS>>("regions",
                                                                          json::Style::Inline),
};

Result<Regions> parse(const json::Document& document) {
  return json::parse_model<Regions>(document, FORMAT, FIELDS);
}

}  // namespace

Result<std::vector<quarn_runtime::StaticProfileRegion>> read_semantic_regions(
    const std::filesystem::path& file) {
  return json::read_file(file, parse);
}

Result<std::vector<quarn_runtime::StaticProfileRegion>> parse_semantic_regions(
    std::string_view text, std::string_view file_name) {
  // Parses text already in memory; json::borrow wraps it as a document with file_name attached,
  // and the same parse routine as the file reader handles it.
  return parse(json::borrow(text, file_name));
}

Result<void> write_semantic_regions(const std::filesystem::path& file,
                                    const std::vector<quarn_runtime::StaticProfileRegion>& model) {
  // The file overload delegates to the stream overload, so file and stream output are byte for
  // byte the same; the Result comes from json::write_file.
  return json::write_file(file, [&](std::ostream& out) { write_semantic_regions(out, model); });
}

void write_semantic_regions(std::ostream& out,
                            const std::vector<quarn_runtime::StaticProfileRegion>& model) {
  json::write_model(out, FORMAT, FIELDS, model);
}

}  // namespace quarn_io
