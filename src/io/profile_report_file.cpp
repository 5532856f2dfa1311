#include "quarn/io/profile_report_file.hpp"

#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::TileProfile;

constexpr std::string_view FORMAT = "quarn.profile-report";
constexpr json::Keys KEYS{std::string_view("clock_hz"), std::string_view("tiles")};

CycleSample sample(json::Reader& reader, json::Value& value) {
  static constexpr json::Keys keys{std::string_view("step"), std::string_view("start_cycle"),
                                   std::string_view("end_cycle")};
  CycleSample result;
  reader.object(value, keys, [&](std::size_t key, json::Value& field) {
    if (key == 0) result.step = json::profile_step(reader, field);
    if (key == 1) result.start_cycle = json::u32(reader, field, "cycle count");
    if (key == 2) result.end_cycle = json::u32(reader, field, "cycle count");
  });
  return result;
}

TileProfile tile_profile(json::Reader& reader, json::Value& value) {
  static constexpr json::Keys keys{std::string_view("physical_tile"), std::string_view("samples")};
  TileProfile result;
  reader.object(value, keys, [&](std::size_t key, json::Value& field) {
    if (key == 0) {
      result.physical_tile = json::u32(reader, field, "physical tile number");
    } else {
      result.samples = reader.vector<CycleSample>(
          field, [&](json::Value& item) { return sample(reader, item); });
    }
  });
  return result;
}

Result<ProfileReport> parse(const json::Document& document) {
  return json::parse_model<ProfileReport>(
      document, FORMAT, KEYS,
      [](json::Reader& reader, std::size_t key, json::Value& value, ProfileReport& report) {
        if (key == 0) {
          report.clock_hz = json::u64(reader, value, "clock frequency");
        } else {
          report.tiles = reader.vector<TileProfile>(
              value, [&](json::Value& item) { return tile_profile(reader, item); });
        }
      });
}

void write_members(json::Writer& writer, const ProfileReport& report) {
  writer.key("clock_hz").number(report.clock_hz);
  writer.key("tiles");
  writer.begin_array(json::Style::Block);
  for (const auto& tile : report.tiles) {
    writer.begin_object(json::Style::Block);
    writer.key("physical_tile").number(tile.physical_tile);
    writer.key("samples");
    writer.begin_array(json::Style::Block);
    for (const auto& sample : tile.samples) {
      writer.begin_object();
      writer.key("step");
      json::write_profile_step(writer, sample.step);
      writer.key("start_cycle").number(sample.start_cycle);
      writer.key("end_cycle").number(sample.end_cycle);
      writer.end_object();
    }
    writer.end_array();
    writer.end_object();
  }
  writer.end_array();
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
  json::write_model(out, FORMAT, [&](json::Writer& writer) { write_members(writer, model); });
}

}  // namespace quarn_io
