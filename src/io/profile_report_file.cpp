#include "quarn/io/profile_report_file.hpp"

#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::TileProfile;

constexpr std::string_view FORMAT = "quarn.profile-report";

constexpr json::Field<CycleSample> SAMPLE_FIELDS[] = {
    json::via<&CycleSample::step, json::profile_step, json::write_profile_step>("step"),
    json::number<&CycleSample::start_cycle>("start_cycle", "cycle count"),
    json::number<&CycleSample::end_cycle>("end_cycle", "cycle count"),
};

constexpr json::Field<TileProfile> TILE_FIELDS[] = {
    json::number<&TileProfile::physical_tile>("physical_tile", "physical tile number"),
    json::objects<&TileProfile::samples, SAMPLE_FIELDS>("samples", json::Style::Inline),
};

constexpr json::Field<ProfileReport> FIELDS[] = {
    json::number<&ProfileReport::clock_hz>("clock_hz", "clock frequency"),
    json::objects<&ProfileReport::tiles, TILE_FIELDS>("tiles", json::Style::Block),
};

Result<ProfileReport> parse(const json::Document& document) {
  return json::parse_model<ProfileReport>(document, FORMAT, FIELDS);
}

}  // namespace

Result<quarn_package::ProfileReport> read_profile_report(const std::filesystem::path& file) {
  return json::read_file(file, parse);
}

Result<quarn_package::ProfileReport> parse_profile_report(std::string_view text,
                                                          std::string_view file_name) {
  return parse(json::borrow(text, file_name));
}

Result<void> write_profile_report(const std::filesystem::path& file,
                                  const quarn_package::ProfileReport& model) {
  return json::write_file(file, [&](std::ostream& out) { write_profile_report(out, model); });
}

void write_profile_report(std::ostream& out, const quarn_package::ProfileReport& model) {
  json::write_model(out, FORMAT, FIELDS, model);
}

}  // namespace quarn_io
