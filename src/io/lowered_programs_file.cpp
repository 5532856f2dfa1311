#include "quarn/io/lowered_programs_file.hpp"

#include <fmt/format.h>

#include <set>

#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

using quarn_compiler::LoweredTileProgram;
using quarn_compiler::LoweredTileStep;
using Programs = std::vector<LoweredTileProgram>;

constexpr std::string_view FORMAT = "quarn.lowered-programs";
constexpr json::Keys KEYS{std::string_view("programs")};

LoweredTileStep step(json::Reader& reader, json::Value& value) {
  static constexpr json::Keys kinds{std::string_view("exchange"), std::string_view("compute"),
                                    std::string_view("idle_compute")};
  static constexpr json::Keys exchange_keys{std::string_view("phase"), std::string_view("epoch"),
                                            std::string_view("row")};
  static constexpr json::Keys idle_keys{std::string_view("op"), std::string_view("phase")};
  LoweredTileStep result{LoweredTileStep::IdleCompute{}};
  reader.variant(value, kinds, [&](std::size_t kind, json::Value& body) {
    if (kind == 0) {
      LoweredTileStep::Exchange exchange;
      reader.object(body, exchange_keys, [&](std::size_t key, json::Value& field) {
        if (key == 0) exchange.phase = json::u64(reader, field, "phase number");
        if (key == 1) exchange.epoch = json::u64(reader, field, "epoch number");
        if (key == 2) exchange.row = quarn_compiler::make_row(json::words(reader, field));
      });
      result.value = std::move(exchange);
    } else if (kind == 1) {
      result.value = LoweredTileStep::Compute{json::lowered_command(reader, body)};
    } else {
      LoweredTileStep::IdleCompute idle;
      reader.object(body, idle_keys, [&](std::size_t key, json::Value& field) {
        if (key == 0) idle.op = quarn_compiler::OpId{json::u64(reader, field, "op id")};
        if (key == 1) idle.phase = json::u64(reader, field, "phase number");
      });
      result.value = idle;
    }
  });
  return result;
}

LoweredTileProgram program(json::Reader& reader, json::Value& value) {
  static constexpr json::Keys keys{std::string_view("tile"), std::string_view("steps")};
  LoweredTileProgram result;
  reader.object(value, keys, [&](std::size_t key, json::Value& field) {
    if (key == 0) {
      result.tile = json::tile(reader, field);
    } else {
      result.steps = reader.vector<LoweredTileStep>(
          field, [&](json::Value& item) { return step(reader, item); });
    }
  });
  return result;
}

Result<Programs> parse(const json::Document& document) {
  return json::parse_model<Programs>(
      document, FORMAT, KEYS,
      [](json::Reader& reader, std::size_t, json::Value& value, Programs& programs) {
        std::set<std::uint16_t> tiles;
        reader.array(value, [&](json::Value& item) {
          programs.push_back(program(reader, item));
          if (!tiles.insert(programs.back().tile).second) {
            reader.fail(fmt::format("tile {} has a second program", programs.back().tile));
          }
        });
      });
}

void write_members(json::Writer& writer, const Programs& programs) {
  writer.key("programs");
  writer.begin_array(json::Style::Block);
  for (const auto& program : programs) {
    writer.begin_object(json::Style::Block);
    writer.key("tile").number(program.tile);
    writer.key("steps");
    writer.begin_array(json::Style::Block);
    for (const auto& step : program.steps) {
      writer.begin_object();
      if (const auto* exchange = std::get_if<LoweredTileStep::Exchange>(&step.value)) {
        writer.key("exchange");
        writer.begin_object();
        writer.key("phase").number(exchange->phase);
        writer.key("epoch").number(exchange->epoch);
        writer.key("row");
        json::write_words(writer, quarn_compiler::row_words(*exchange));
        writer.end_object();
      } else if (const auto* compute = std::get_if<LoweredTileStep::Compute>(&step.value)) {
        writer.key("compute");
        json::write_lowered_command(writer, compute->command);
      } else {
        const auto& idle = std::get<LoweredTileStep::IdleCompute>(step.value);
        writer.key("idle_compute");
        writer.begin_object();
        writer.key("op").number(idle.op.index);
        writer.key("phase").number(idle.phase);
        writer.end_object();
      }
      writer.end_object();
    }
    writer.end_array();
    writer.end_object();
  }
  writer.end_array();
}

}  // namespace

Result<std::vector<quarn_compiler::LoweredTileProgram>> read_lowered_programs(
    const std::filesystem::path& file) {
  return json::read_file(file, parse);
}

Result<std::vector<quarn_compiler::LoweredTileProgram>> parse_lowered_programs(
    std::string_view text, std::string_view file_name) {
  return parse(json::borrow(text, file_name));
}

Result<void> write_lowered_programs(const std::filesystem::path& file,
                                    const std::vector<quarn_compiler::LoweredTileProgram>& model) {
  return json::write_file(file, [&](std::ostream& out) { write_lowered_programs(out, model); });
}

void write_lowered_programs(std::ostream& out,
                            const std::vector<quarn_compiler::LoweredTileProgram>& model) {
  json::write_model(out, FORMAT, [&](json::Writer& writer) { write_members(writer, model); });
}

}  // namespace quarn_io
