#include "quarn/io/relocation_file.hpp"

#include <fmt/format.h>

#include <ostream>
#include <stdexcept>
#include <variant>

#include "common/debug_list.hpp"
#include "io/json/file.hpp"
#include "io/json/graph.hpp"
#include "io/json/records.hpp"
#include "quarn/arithmetic.hpp"

namespace quarn_io {

namespace {

using quarn_runtime::RelocationRecord;

constexpr std::string_view FORMAT = "quarn.relocation";
constexpr json::Keys KEYS{std::string_view("moved"), std::string_view("records"),
                          std::string_view("graph")};

RelocationRecord record(json::Reader& reader, json::Value& value) {
  static constexpr json::Keys keys{std::string_view("tensor"), std::string_view("tile"),
                                   std::string_view("old_start"), std::string_view("old_end"),
                                   std::string_view("new_start")};
  RelocationRecord result;
  reader.object(value, keys, [&](std::size_t key, json::Value& field) {
    switch (key) {
      case 0:
        result.tensor = quarn_compiler::TensorId{json::u64(reader, field, "tensor id")};
        break;
      case 1:
        result.tile = json::tile(reader, field);
        break;
      case 2:
        result.old_start = reader.address(field);
        break;
      case 3:
        result.old_end = reader.address(field);
        break;
      default:
        result.new_start = reader.address(field);
    }
  });
  if (result.old_end < result.old_start) reader.fail("the old range ends before it starts");
  return result;
}

Result<Relocation> parse(const json::Document& document) {
  return json::parse_model<Relocation>(
      document, FORMAT, KEYS,
      [](json::Reader& reader, std::size_t key, json::Value& value, Relocation& relocation) {
        if (key == 0) relocation.moved = json::u64(reader, value, "count");
        if (key == 1) {
          relocation.records = reader.vector<RelocationRecord>(
              value, [&](json::Value& item) { return record(reader, item); });
        }
        if (key == 2) {
          reader.object(value, json::GRAPH_KEYS, [&](std::size_t member, json::Value& field) {
            json::read_graph_member(reader, member, field, relocation.graph);
          });
        }
      },
      [](json::Reader& reader, const Relocation& relocation) {
        json::check_graph(reader, relocation.graph, "/graph");
        const auto tiles = relocation.graph.schedule.tile_count;
        for (std::size_t i = 0; i < relocation.records.size(); ++i) {
          if (relocation.records[i].tile >= tiles) {
            reader.fail_at(fmt::format("/records/{}/tile", i),
                           fmt::format("tile {} is not a tile of the schedule (tile_count {})",
                                       relocation.records[i].tile, tiles));
          }
        }
      });
}

void write_members(json::Writer& writer, const Relocation& relocation) {
  writer.key("moved").number(relocation.moved);
  writer.key("records");
  writer.begin_array(json::Style::Block);
  for (const auto& record : relocation.records) {
    writer.begin_object();
    writer.key("tensor").number(record.tensor.index);
    writer.key("tile").number(record.tile);
    writer.key("old_start").address(record.old_start);
    writer.key("old_end").address(record.old_end);
    writer.key("new_start").address(record.new_start);
    writer.end_object();
  }
  writer.end_array();
  writer.key("graph");
  writer.begin_object(json::Style::Block);
  json::write_graph_members(writer, relocation.graph);
  writer.end_object();
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Relocation& relocation) {
  out << "Relocation { moved: " << relocation.moved << ", records: ";
  quarn::detail::write_list(out, relocation.records);
  return out << ", graph: " << relocation.graph << " }";
}

Result<Relocation> read_relocation(const std::filesystem::path& file) {
  return json::read_file(file, parse);
}

Result<Relocation> parse_relocation(std::string_view text, std::string_view file_name) {
  return parse(json::borrow(text, file_name));
}

Result<void> write_relocation(const std::filesystem::path& file, const Relocation& model) {
  return json::write_file(file, [&](std::ostream& out) { write_relocation(out, model); });
}

void write_relocation(std::ostream& out, const Relocation& model) {
  json::write_model(out, FORMAT, [&](json::Writer& writer) { write_members(writer, model); });
}

}  // namespace quarn_io
