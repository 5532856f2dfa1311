#include "quarn/io/semantic_regions_file.hpp"

#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

using Regions = std::vector<quarn_runtime::StaticProfileRegion>;

constexpr std::string_view FORMAT = "quarn.semantic-regions";
constexpr json::Keys KEYS{std::string_view("regions")};

Result<Regions> parse(const json::Document& document) {
  static constexpr json::Keys region_keys{std::string_view("name"), std::string_view("phases")};
  return json::parse_model<Regions>(
      document, FORMAT, KEYS,
      [](json::Reader& reader, std::size_t, json::Value& value, Regions& regions) {
        regions = reader.vector<quarn_runtime::StaticProfileRegion>(value, [&](json::Value& item) {
          quarn_runtime::StaticProfileRegion region;
          reader.object(item, region_keys, [&](std::size_t key, json::Value& field) {
            if (key == 0) {
              region.name = reader.string(field);
            } else {
              region.phases = json::index_range(reader, field, "phase number");
            }
          });
          return region;
        });
      });
}

void write_members(json::Writer& writer, const Regions& regions) {
  writer.key("regions");
  writer.begin_array(json::Style::Block);
  for (const auto& region : regions) {
    writer.begin_object();
    writer.key("name").string(region.name);
    writer.key("phases");
    json::write_range(writer, region.phases);
    writer.end_object();
  }
  writer.end_array();
}

}  // namespace

Result<std::vector<quarn_runtime::StaticProfileRegion>> read_semantic_regions(
    const std::filesystem::path& file) {
  return json::read_file(file, parse);
}

Result<std::vector<quarn_runtime::StaticProfileRegion>> parse_semantic_regions(
    std::string_view text, std::string_view file_name) {
  return parse(json::borrow(text, file_name));
}

Result<void> write_semantic_regions(const std::filesystem::path& file,
                                    const std::vector<quarn_runtime::StaticProfileRegion>& model) {
  return json::write_file(file, [&](std::ostream& out) { write_semantic_regions(out, model); });
}

void write_semantic_regions(std::ostream& out,
                            const std::vector<quarn_runtime::StaticProfileRegion>& model) {
  json::write_model(out, FORMAT, [&](json::Writer& writer) { write_members(writer, model); });
}

}  // namespace quarn_io
