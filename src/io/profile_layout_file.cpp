#include "quarn/io/profile_layout_file.hpp"

#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

using quarn_runtime::ProfileLayout;
using quarn_runtime::ProfileTileLayout;

constexpr std::string_view FORMAT = "quarn.profile-layout";

constexpr json::Field<ProfileTileLayout> TILE_FIELDS[] = {
    json::number<&ProfileTileLayout::physical_tile>("physical_tile", "physical tile number"),
    json::number<&ProfileTileLayout::file_offset>("file_offset", "file offset"),
    json::list<&ProfileTileLayout::steps, json::profile_step, json::write_profile_step>(
        "steps", json::Style::Block),
    json::boolean<&ProfileTileLayout::boundary_samples>("boundary_samples"),
};

constexpr json::Field<ProfileLayout> FIELDS[] = {
    json::number<&ProfileLayout::output_offset>("output_offset", "file offset"),
    json::objects<&ProfileLayout::tiles, TILE_FIELDS>("tiles", json::Style::Block),
};

Result<ProfileLayout> parse(const json::Document& document) {
  return json::parse_model<ProfileLayout>(document, FORMAT, FIELDS);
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
  json::write_model(out, FORMAT, FIELDS, model);
}

}  // namespace quarn_io
