#include "quarn/io/exchange_compute_runs_file.hpp"

#include <fmt/format.h>

#include <ostream>

#include "common/debug_list.hpp"
#include "io/json/file.hpp"
#include "io/json/records.hpp"

namespace quarn_io {

namespace {

using quarn_runtime::static_codegen::ExchangeComputeRun;
using quarn_runtime::static_codegen::ExchangeComputeRuns;

constexpr std::string_view REQUEST_FORMAT = "quarn.exchange-compute-runs-request";
constexpr std::string_view RUNS_FORMAT = "quarn.exchange-compute-runs";

Result<ExchangeComputeRunsRequest> parse_request(const json::Document& document) {
  static constexpr json::Keys keys{std::string_view("tile"), std::string_view("plan_addresses"),
                                   std::string_view("cursor"), std::string_view("enabled")};
  return json::parse_model<ExchangeComputeRunsRequest>(
      document, REQUEST_FORMAT, keys,
      [](json::Reader& reader, std::size_t key, json::Value& value,
         ExchangeComputeRunsRequest& request) {
        if (key == 0) request.tile = json::tile(reader, value);
        if (key == 1) request.plan_addresses = addresses(reader, value);
        if (key == 2) request.cursor = reader.address(value);
        if (key == 3) request.enabled = reader.boolean(value);
      });
}

Result<ExchangeComputeRuns> parse_runs(const json::Document& document) {
  static constexpr json::Keys keys{std::string_view("runs"), std::string_view("end_cursor")};
  static constexpr json::Keys run_keys{
      std::string_view("start_step"), std::string_view("iterations"),
      std::string_view("table_address"), std::string_view("table_entries")};
  return json::parse_model<ExchangeComputeRuns>(
      document, RUNS_FORMAT, keys,
      [](json::Reader& reader, std::size_t key, json::Value& value, ExchangeComputeRuns& runs) {
        if (key == 1) {
          runs.end_cursor = reader.address(value);
          return;
        }
        runs.runs = reader.vector<ExchangeComputeRun>(value, [&](json::Value& item) {
          ExchangeComputeRun run;
          reader.object(item, run_keys, [&](std::size_t member, json::Value& field) {
            if (member == 0) run.start_step = json::u64(reader, field, "step index");
            if (member == 1) run.iterations = json::u64(reader, field, "count");
            if (member == 2) run.table_address = reader.address(field);
            if (member == 3) run.table_entries = addresses(reader, field);
          });
          return run;
        });
      });
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExchangeComputeRunsRequest& request) {
  out << "ExchangeComputeRunsRequest { tile: " << request.tile << ", plan_addresses: ";
  quarn::detail::write_list(out, request.plan_addresses);
  return out << fmt::format(", cursor: 0x{:x}, enabled: {} }}", request.cursor, request.enabled);
}

Result<ExchangeComputeRunsRequest> read_exchange_compute_runs_request(
    const std::filesystem::path& file) {
  return json::read_file(file, parse_request);
}

Result<ExchangeComputeRunsRequest> parse_exchange_compute_runs_request(std::string_view text,
                                                                       std::string_view file_name) {
  return parse_request(json::borrow(text, file_name));
}

Result<void> write_exchange_compute_runs_request(const std::filesystem::path& file,
                                                 const ExchangeComputeRunsRequest& model) {
  return json::write_file(
      file, [&](std::ostream& out) { write_exchange_compute_runs_request(out, model); });
}

void write_exchange_compute_runs_request(std::ostream& out,
                                         const ExchangeComputeRunsRequest& model) {
  json::write_model(out, REQUEST_FORMAT, [&](json::Writer& writer) {
    writer.key("tile").number(model.tile);
    writer.key("plan_addresses");
    write_addresses(writer, model.plan_addresses);
    writer.key("cursor").address(model.cursor);
    writer.key("enabled").boolean(model.enabled);
  });
}

Result<ExchangeComputeRuns> read_exchange_compute_runs(const std::filesystem::path& file) {
  return json::read_file(file, parse_runs);
}

Result<ExchangeComputeRuns> parse_exchange_compute_runs(std::string_view text,
                                                        std::string_view file_name) {
  return parse_runs(json::borrow(text, file_name));
}

Result<void> write_exchange_compute_runs(const std::filesystem::path& file,
                                         const ExchangeComputeRuns& model) {
  return json::write_file(file,
                          [&](std::ostream& out) { write_exchange_compute_runs(out, model); });
}

void write_exchange_compute_runs(std::ostream& out, const ExchangeComputeRuns& model) {
  json::write_model(out, RUNS_FORMAT, [&](json::Writer& writer) {
    writer.key("runs");
    writer.begin_array(json::Style::Block);
    for (const auto& run : model.runs) {
      writer.begin_object();
      writer.key("start_step").number(run.start_step);
      writer.key("iterations").number(run.iterations);
      writer.key("table_address").address(run.table_address);
      writer.key("table_entries");
      write_addresses(writer, run.table_entries);
      writer.end_object();
    }
    writer.end_array();
    writer.key("end_cursor").address(model.end_cursor);
  });
}

}  // namespace quarn_io
