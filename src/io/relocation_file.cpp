/*
 * Reads and writes a relocation model as JSON tagged with its format name, through the shared json
 * field tables: FIELDS describes the top-level object and RECORD_FIELDS each record. File and text
 * input both go through parse, which adds the graph check and a bound on each record's tile that
 * the tables cannot express. Both writers go through write_model, and the file writer wraps the
 * stream writer.
 */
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

constexpr json::Field<RelocationRecord> RECORD_FIELDS[] = {
    json::number<&RelocationRecord::tensor>("tensor", "tensor id"),
    json::tile<&RelocationRecord::tile>("tile"),
    json::address<&RelocationRecord::old_start>("old_start"),
    json::address<&RelocationRecord::old_end>("old_end"),
    json::address<&RelocationRecord::new_start>("new_start"),
};

RelocationRecord record(json::Reader& reader, json::Value& value) {
  RelocationRecord result;
  reader.record(value, RECORD_FIELDS, result);
  // Equal old bounds pass, so an empty old range is allowed; only an end before the start fails.
  if (result.old_end < result.old_start) reader.fail("the old range ends before it starts");
  return result;
}

void write_record(json::Writer& writer, const RelocationRecord& record) {
  json::write_object(writer, RECORD_FIELDS, record);
}

constexpr json::Field<Relocation> FIELDS[] = {
    json::number<&Relocation::moved>("moved", "count"),
    json::list<&Relocation::records, record, write_record>("records", json::Style::Block),
    json::object<&Relocation::graph, json::GRAPH_FIELDS>("graph", json::Style::Block),
};

Result<Relocation> parse(const json::Document& document) {
  return json::parse_model<Relocation>(
      document, FORMAT, FIELDS, [](json::Reader& reader, const Relocation& relocation) {
        json::check_graph(reader, relocation.graph, "/graph");
        // Tiles count from 0, so with tile_count 4 a record with tile 4 fails at /records/i/tile,
        // with i its index.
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

}  // namespace

// A debug rendering, not the JSON form.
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
  // Writing goes through the stream overload, so file and stream output are the same text.
  return json::write_file(file, [&](std::ostream& out) { write_relocation(out, model); });
}

void write_relocation(std::ostream& out, const Relocation& model) {
  json::write_model(out, FORMAT, FIELDS, model);
}

}  // namespace quarn_io
